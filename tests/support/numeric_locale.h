#pragma once
// Runs a piece of a test with the number formats of another locale, as the app runs once GTK has
// set the user's: the locales compiled into the build (scripts/make-test-locales.sh), found
// through LOCPATH. A locale that cannot be set fails the test: it would otherwise prove nothing.
// Only for tests whose process runs no other thread while the locale is switched.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace tamboro::testing {

// Locales whose decimal sign is a comma, and Turkish with its own "i"/"I".
inline constexpr const char* kCommaDecimalLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "tr_TR.UTF-8"};

class NumericLocale {
 public:
  explicit NumericLocale(const char* name) {
    ::setenv("LOCPATH", TAMBORO_TEST_LOCALES, 1);
    set = std::setlocale(LC_ALL, name) != nullptr;
    EXPECT_TRUE(set) << "the locale " << name << " is not in " << TAMBORO_TEST_LOCALES;
  }
  ~NumericLocale() { std::setlocale(LC_ALL, "C"); }
  NumericLocale(const NumericLocale&) = delete;
  NumericLocale& operator=(const NumericLocale&) = delete;

  bool set = false;
};

}  // namespace tamboro::testing
