#pragma once
// The app's version as the build states it (the project's version): the one text that
// `tamboro --version`, the page's header and the packages show. Any thread.

#include <string_view>

namespace tamboro {

std::string_view app_version();

}  // namespace tamboro
