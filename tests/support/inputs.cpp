#include "inputs.hpp"

#include <filesystem>

#include "runtool.hpp"

namespace testsupport {

std::string scriptwith(std::string_view line1) { return std::string(line1) + "\n" + std::string(scripttail); }

std::string graphitecontcar() { return readfile(std::filesystem::path(CELLREPORT_EXAMPLES) / "CONTCAR"); }

std::string triclinicscript() { return scriptwith(triclinicline); }

}  // namespace testsupport
