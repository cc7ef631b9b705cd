#pragma once

#include <ostream>

#include "options/client_options.h"

namespace orvalith {

// `orvalith-client view`: shows a streamed window live in a window of its own, plays its audio
// and sends the pointer, wheel and keys over it back as input. Exit status 0 when the user
// closed it, 1 when the host ended the stream or the connection, 2 when it could not start.
int runView(const ClientOptions& options, std::ostream& out, std::ostream& err);

}  // namespace orvalith
