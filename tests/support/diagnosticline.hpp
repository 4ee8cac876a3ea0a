#pragma once
// The diagnostic lines a failed run is expected to show, built from their
// parts here, apart from the tool's own composer.
#include <string>
#include <string_view>

namespace testsupport {

// "forrtl: severe (number): text\n", and with a unit and a file:
// "forrtl: severe (number): text, unit unit, file path\n".
std::string severeline(int number, std::string_view text);
std::string severeline(int number, std::string_view text, int unit, std::string_view path);

// "forrtl: error (number): text\n", the level that does not end the run itself.
std::string errorline(int number, std::string_view text);

}  // namespace testsupport
