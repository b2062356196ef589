// The tools' command lines: each program describes its options once, in a
// table whose rows give the name, the value, the help text and what the
// value does; the tokenizer and the usage text both read that table, so an
// option is added with one row (and the field it sets).
//
// Forms taken, as GNU programs take them: --name VALUE, --name=VALUE,
// -x VALUE, -xVALUE; -- ends the options; - alone is an operand (standard
// input). Every error is one line that names the option as it was typed.
#ifndef VORLAN_TOOLS_HOST_COMMAND_LINE_HPP
#define VORLAN_TOOLS_HOST_COMMAND_LINE_HPP

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// Takes the value of an option given as `name`; answers the error's text,
// or "" when the value was taken. A switch gets an empty value.
using Apply = std::function<std::string(const std::string& name, const std::string& value)>;

struct Option {
    const char* name;  // "--output"
    char shortName;    // 'o', or 0 for none
    const char* value; // what the value is called in the usage ("FILE"); null for a switch
    std::string help;  // lines separated by '\n'
    Apply apply;
};

using Table = std::vector<Option>;

// Applies the options of argv[1..argc-1] in order and collects the operands.
// False with a one-line error at the first word that does not fit.
bool parse(int argc, char** argv, const Table& table, std::vector<std::string>& operands, std::string& error);

// The options' part of the usage text: one entry per row, its help starting
// at `column` (on the next line where the name reaches it).
std::string usage(const Table& table, int column);

// Rows for the common kinds of value; `target` is written when the option
// is given.
Option flag(const char* name, char shortName, std::string help, bool& target);
// A value that must not be empty ("--plugin needs a file name").
Option text(const char* name, char shortName, const char* value, std::string help, std::string& target,
            const char* what = "a file name");
// A whole number from `low` to `high`.
Option wholeNumber(const char* name, char shortName, const char* value, std::string help, long low, long high,
                   std::function<void(long)> store);
template <class T>
Option wholeNumber(const char* name, char shortName, const char* value, std::string help, long low, long high,
                   T& target)
{
    return wholeNumber(name, shortName, value, std::move(help), low, high, [&target](long v) { target = T(v); });
}
// Seconds from `low` to `high`, fractions allowed.
Option seconds(const char* name, char shortName, const char* value, std::string help, double low, double high,
               double& target);

} // namespace cli

#endif
