#pragma once

// Runs one of the python3 oracles beside these tests (through the test program's CALVORA_PYTHON3
// and CALVORA_CPU_ORACLES) on a request written to a scratch file, and reads its answer: lines
// of a key followed by numbers, where "bin:count" pairs count as two numbers.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScratchDirectory.h"

namespace quarn::filterChain::test {

// The whole standard output of the script given the request on its standard input.
inline std::string runPythonOracle(char const* script, std::string const& request) {
    quarn::testing::ScratchDirectory scratch;
    std::string const requestPath = scratch / "request.txt";
    std::ofstream(requestPath) << request;
    std::string const command =
        std::string(CALVORA_PYTHON3) + " " + CALVORA_CPU_ORACLES + "/" + script + " < " + requestPath;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    EXPECT_NE(pipe, nullptr) << command;
    std::string answer;
    if (pipe == nullptr) return answer;
    std::array<char, 65536> chunk{};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0;) answer.append(chunk.data(), n);
    return answer;
}

// The numbers of the answer's next line, which must start with key.
inline std::vector<double> pythonOracleLine(std::istream& lines, std::string const& key) {
    std::string line;
    std::getline(lines, line);
    std::istringstream fields(line);
    std::string head;
    fields >> head;
    EXPECT_EQ(head, key);
    std::vector<double> numbers;
    for (std::string field; fields >> field;) {
        std::size_t const colon = field.find(':');
        numbers.push_back(std::stod(field.substr(0, colon)));
        if (colon != std::string::npos) numbers.push_back(std::stod(field.substr(colon + 1)));
    }
    return numbers;
}

}  // namespace quarn::filterChain::test
