#pragma once
// The page's commands: a name and an argument object in, a JSON result or an error text out.
// The app runs them one at a time on its command thread (page_commands.h), the one thread that
// changes the settings record (app_state.h).

#include <string_view>

#include "app/app_state.h"
#include "app/command_reply.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// Runs the command of that exact name. An unknown name or a bad argument is an error reply and
// changes nothing. A change's answer waits for its write (command_reply.h).
CommandReply run_command(AppState& app, std::string_view name, const Json& args);

// Runs the command and waits, within the bound, for the write its answer depends on.
Result<Json> dispatch_command(AppState& app, std::string_view name, const Json& args);

}  // namespace tamboro
