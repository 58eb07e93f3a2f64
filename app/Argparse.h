#pragma once

#include <getopt.h>

#include <string>
#include <unordered_map>

namespace yv {

using options_map = std::unordered_map<std::string, std::string>;

extern const char* VERSION;
extern const struct option long_options[];
// The short options, in getopt's spelling.
extern const char* const SHORT_OPTIONS;

// Parses the command line into configuration keys. Prints the help (-h) or the version
// (-V) and exits 0; exits 1 on an unknown option or a missing argument.
options_map parse_options(int argc, char** argv);

void print_help();

// The port setting as a number: read as std::stoi would (white space, sign, digits; the
// rest ignored), and a TCP port number. Throws std::runtime_error saying what is wrong.
int parse_port(const std::string& text);
// "yarv" and the version, the first line of the help too.
void print_version();

}  // namespace yv
