#pragma once
// The page's commands: a name and an argument object in, a JSON result or an error text out.
// The app runs them one at a time on its command thread (page_commands.h); they are safe beside
// the tray actions on the main thread and the workers, through the locks of `AppState`.

#include <string_view>

#include "app/app_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// Runs the command of that exact name. An unknown name or a bad argument is an error reply and
// changes nothing.
Result<Json> dispatch_command(AppState& app, std::string_view name, const Json& args);

}  // namespace tamboro
