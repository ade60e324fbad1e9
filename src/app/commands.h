#pragma once
// The page's commands: a name and an argument object in, a JSON result or an error text out.
// Calls are handled one at a time on the thread that delivers them (the main thread).

#include <string_view>

#include "app/app_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// Runs the command of that exact name. An unknown name or a bad argument is an error reply and
// changes nothing.
Result<Json> dispatch_command(AppState& app, std::string_view name, const Json& args);

}  // namespace tamboro
