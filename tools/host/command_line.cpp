/*
 * Turns a program's option table into parsed settings and usage text. The row builders at the end
 * put a check and a store into each row's apply function; parse splits a word into name and value,
 * looks the row up and calls that function, whose returned string decides whether parsing goes on.
 * Rows hold references to the caller's variables, so those must outlive the table. Settings are
 * written as words are read, so a failure leaves earlier ones changed.
 */
#include "command_line.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// The first matching row wins, so a duplicate name further down is never reached. Long names match
// whole, dashes included; abbreviations do not.
const Option* find(const Table& table, const std::string& name)
{
    for (const Option& o : table)
        if (name == o.name || (o.shortName && name.size() == 2 && name[0] == '-' && name[1] == o.shortName))
            return &o;
    return nullptr;
}

} // namespace

bool parse(int argc, char** argv, const Table& table, std::vector<std::string>& operands, std::string& error)
{
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty word must be caught before arg[0] is examined.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = arg, value;
        bool attached = false;
        const bool isLong = arg.compare(0, 2, "--") == 0;
        // The first '=' splits, so --name=a=b gives the value a=b. In a short option it stays in
        // the value: -x=5 gives "=5".
        const std::size_t eq = arg.find('=');
        if (isLong && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            attached = true;
        } else if (!isLong && arg.size() > 2) {
            // -ofile becomes -o with "file". Switches therefore cannot be bundled: -ab is -a with
            // the value "b", which a switch refuses.
            name = arg.substr(0, 2);
            value = arg.substr(2);
            attached = true;
        }
        const Option* option = find(table, name);
        if (!option) {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
        if (!option->value) {
            if (attached) {
                error = name + " takes no value";
                return false;
            }
        } else if (!attached) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like, so -5 or even -- can be a value here.
            value = argv[++i];
        }
        error = option->apply(name, value);
        if (!error.empty())
            return false;
    }
    return true;
}

std::string usage(const Table& table, int column)
{
    std::string out;
    // The column must not be negative, as the cast would make it a huge length.
    const std::string indent(std::size_t(column), ' ');
    for (const Option& o : table) {
        std::string left = o.shortName ? std::string("  -") + o.shortName + ", " : std::string("      ");
        left += o.name;
        if (o.value)
            left += std::string(" ") + o.value;
        out += left;
        // At least two spaces must separate name and help. "  -o, --output FILE" has 19
        // characters: column 30 pads it with 11, column 20 moves the help down a line.
        if (int(left.size()) + 2 <= column)
            out += std::string(std::size_t(column) - left.size(), ' ');
        else
            out += "\n" + indent;
        // Runs once even for empty help, so every entry ends its line.
        for (std::size_t start = 0;;) {
            const std::size_t end = o.help.find('\n', start);
            out += o.help.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
            if (end == std::string::npos)
                break;
            out += indent;
            start = end + 1;
        }
    }
    return out;
}

Option flag(const char* name, char shortName, std::string help, bool& target)
{
    return Option{name, shortName, nullptr, std::move(help), [&target](const std::string&, const std::string&) {
                      target = true;
                      return std::string();
                  }};
}

Option text(const char* name, char shortName, const char* value, std::string help, std::string& target,
            const char* what)
{
    return Option{name, shortName, value, std::move(help),
                  [&target, what](const std::string& as, const std::string& v) {
                      if (v.empty())
                          return as + " needs " + what;
                      target = v;
                      return std::string();
                  }};
}

Option wholeNumber(const char* name, char shortName, const char* value, std::string help, long low, long high,
                   std::function<void(long)> store)
{
    return Option{name, shortName, value, std::move(help),
                  [low, high, store](const std::string& as, const std::string& v) {
                      // strtol reports overflow only through errno and never clears it, so an old
                      // error would reject a good number.
                      errno = 0;
                      char* end = nullptr;
                      const long n = std::strtol(v.c_str(), &end, 10);
                      if (v.empty() || *end != '\0' || errno != 0 || n < low || n > high)
                          return as + " needs a whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not '" + v + "'";
                      // Reached only within low and high, so these bounds must fit the type the
                      // callback converts to.
                      store(n);
                      return std::string();
                  }};
}

Option seconds(const char* name, char shortName, const char* value, std::string help, double low, double high,
               double& target)
{
    return Option{name, shortName, value, std::move(help),
                  [low, high, &target](const std::string& as, const std::string& v) {
                      errno = 0;
                      char* end = nullptr;
                      const double s = std::strtod(v.c_str(), &end);
                      // strtod accepts "nan", which would pass both range comparisons; isfinite
                      // stops it.
                      if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(s) || s < low || s > high) {
                          char range[64];
                          std::snprintf(range, sizeof range, "%g to %g", low, high);
                          return as + " needs seconds from " + range + ", not '" + v + "'";
                      }
                      target = s;
                      return std::string();
                  }};
}

} // namespace cli
