/*
 * One helper formats both levels, so they differ only in the level word. The longer severeline
 * appends the unit and the file to the text first, then goes through the shorter one.
 */
#include "diagnosticline.hpp"

namespace testsupport {

namespace {

std::string line(std::string_view level, int number, std::string_view text) {
  return "forrtl: " + std::string(level) + " (" + std::to_string(number) + "): " + std::string(text) + "\n";
}

}  // namespace

std::string severeline(int number, std::string_view text) { return line("severe", number, text); }

std::string severeline(int number, std::string_view text, int unit, std::string_view path) {
  return severeline(number, std::string(text) + ", unit " + std::to_string(unit) + ", file " + std::string(path));
}

std::string errorline(int number, std::string_view text) { return line("error", number, text); }

}  // namespace testsupport
