// Each program's manual page against its --help: every option that --help
// shows is described in the page's OPTIONS section, and the page describes
// no option that the program no longer has. A failure names the option and
// what to change.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using OptionSet = std::set<std::string>;

// Accepts one or two dashes, then a letter or digit, then letters, digits and dashes only: "-o"
// and "--max-length" pass, while "-", "--", "---x" and "-o," do not. Plain words of a help or tag
// line are thus dropped without a list of exceptions.
bool isOptionName(const std::string& token)
{
    if (token.size() < 2 || token[0] != '-' || token == "--")
        return false;
    // The index of the first character after the dashes, 1 for "-o" and 2 for "--output". The
    // casts below are needed because std::isalnum is undefined for a negative char, which a UTF-8
    // byte can be.
    const std::size_t start = token[1] == '-' ? 2 : 1;
    if (start >= token.size() || !std::isalnum(static_cast<unsigned char>(token[start])))
        return false;
    for (std::size_t i = start; i < token.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(token[i])) && token[i] != '-')
            return false;
    return true;
}

// The option names among the words of one line: "-o, --output=FILE" gives
// -o and --output.
void addOptionNames(const std::string& text, OptionSet& options)
{
    std::string word;
    std::istringstream words(text);
    while (words >> word) {
        // Cuts the word at the first separator, so "-o," gives -o and "--gain=DB" gives --gain.
        // Names must be set apart by white space: of "-a,-b" only -a would be kept.
        const std::size_t end = word.find_first_of(",=[");
        if (end != std::string::npos)
            word.resize(end);
        if (isOptionName(word))
            options.insert(word);
    }
}

// --help lists one option per entry, its names at a small indent; the
// descriptions are indented further and may mention other options.
OptionSet helpOptions(const std::string& help)
{
    OptionSet options;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        // The test for npos must come before line[indent] is read, since a blank line has no such
        // character. Column 0 is left to usage and status lines, and more than 8 spaces marks a
        // continued description.
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == 0 || indent == std::string::npos || indent > 8 || line[indent] != '-')
            continue;
        // The names end where two spaces lead to the description.
        const std::size_t gap = line.find("  ", indent);
        // For "  -o, --output FILE   the file" indent is 2 and gap is 19, so the 17 characters
        // "-o, --output FILE" are searched. Without a gap the entry has no description on this
        // line and the whole rest is taken.
        addOptionNames(line.substr(indent, gap == std::string::npos ? std::string::npos : gap - indent), options);
    }
    return options;
}

// A tag line of the page in plain text: font changes dropped, "\-" as "-",
// the macro name and quotes gone (.BR \-o ", " \-\-output -> -o , --output).
std::string plainTag(std::string line)
{
    std::string out;
    std::size_t i = 0;
    // Skips the macro name but keeps the space after it. A macro without arguments leaves nothing
    // to read, so the result is empty.
    if (!line.empty() && line[0] == '.') {
        const std::size_t space = line.find(' ');
        i = space == std::string::npos ? line.size() : space;
    }
    for (; i < line.size(); ++i) {
        // A backslash at the very end has no next character and is copied as it stands, as are
        // escapes not handled here.
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            if (next == 'f' && i + 2 < line.size()) {
                // Together with the loop's own step this passes three characters, so the font name
                // must be a single letter.
                i += 2; // \fB, \fI, \fR, \fP
                continue;
            }
            if (next == '-') {
                out += '-';
                ++i;
                continue;
            }
            // "\&" prints nothing, so both of its characters are dropped.
            if (next == '&') {
                ++i;
                continue;
            }
        }
        // A quote becomes a space, not nothing, so that quoted and unquoted arguments stay
        // separate words for addOptionNames.
        out += line[i] == '"' ? ' ' : line[i];
    }
    return out;
}

// The options described under .SH OPTIONS: the tag line after each .TP
// (and each .TQ, for entries with several tags).
OptionSet pageOptions(const std::string& page, bool& hasSection)
{
    OptionSet options;
    hasSection = false;
    std::istringstream lines(page);
    std::string line;
    bool inOptions = false, tagNext = false;
    while (std::getline(lines, line)) {
        // Every new section ends a pending tag, so a .TP left at the end of one section cannot
        // claim the next one's text. The heading only has to contain OPTIONS, and hasSection stays
        // true once such a heading was seen.
        if (line.compare(0, 3, ".SH") == 0) {
            inOptions = line.find("OPTIONS") != std::string::npos;
            hasSection = hasSection || inOptions;
            tagNext = false;
            continue;
        }
        // A comment line is passed over without clearing tagNext, so it may stand between .TP and
        // its tag.
        if (!inOptions || line.compare(0, 3, ".\\\"") == 0)
            continue;
        // The macro must stand alone on its line to match.
        if (line == ".TP" || line == ".TQ") {
            tagNext = true;
            continue;
        }
        // Just one line is read per macro; options mentioned in the body text after it do not
        // count as described.
        if (tagNext) {
            addOptionNames(plainTag(line), options);
            tagNext = false;
        }
    }
    return options;
}

// A file that cannot be opened gives an empty string, the same as an empty file; the caller treats
// both as a failure.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns what the program writes to standard output and sets status to the wait status of pclose,
// which is 0 only for a normal exit with code 0, or to -1 if no pipe could be opened.
std::string helpOf(const std::string& program, int& status)
{
    std::string out;
    // The command goes through the shell, so the quotes keep a path with spaces in one piece.
    // Standard error is discarded, so only help printed on standard output is compared.
    FILE* pipe = popen(("\"" + program + "\" --help 2>/dev/null").c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    // Reads to the end before pclose, so the program is not cut off while still writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

// One program under test: name selects the page, name.1 in VORLAN_MAN_DIR, and exe is the path
// that gets run.
struct Program {
    const char* name;
    const char* exe;
};

// vorlan-live is listed only in builds that define its path, so its page goes unchecked elsewhere.
const Program kPrograms[] = {
    {"vorlan-render", VORLAN_RENDER_EXE},
#ifdef VORLAN_LIVE_EXE
    {"vorlan-live", VORLAN_LIVE_EXE},
#endif
};

class ManPage : public ::testing::TestWithParam<Program> {};

} // namespace

TEST(ManPageParsing, FindsTheNamesOfHelpEntriesAndPageTags)
{
    const OptionSet help = helpOptions("Usage: x [options]\n"
                                       "  -o, --output FILE   the file; -oFILE and --raw work too\n"
                                       "                      --not-an-entry in a description\n"
                                       "      --max-length SECONDS\n"
                                       "      --gain=DB       level\n"
                                       "Exit status: 0\n");
    // -oFILE and --raw stand after the gap and --not-an-entry is indented too far, so none of them
    // may appear here.
    EXPECT_EQ(help, (OptionSet{"-o", "--output", "--max-length", "--gain"}));

    bool section = false;
    const OptionSet page = pageOptions(".SH DESCRIPTION\n.TP\n.B \\-\\-not\\-here\n"
                                       ".SH OPTIONS\n.TP\n.BR \\-o \", \" \\-\\-output \" \\fIfile\\fR\"\n"
                                       "The file; \\-\\-raw is mentioned, not described.\n"
                                       ".TP\n.BI \\-\\-max\\-length \" seconds\"\ntext\n"
                                       ".TP\n\\fB\\-q\\fR, \\fB\\-\\-quiet\\fR\n.TQ\n.B \\-\\-silent\n"
                                       ".SH EXIT STATUS\n.TP\n.B 0\n",
                                       section);
    EXPECT_TRUE(section);
    // --not-here lies outside OPTIONS and --raw in body text, so both must be missing, while
    // --silent is found through .TQ.
    EXPECT_EQ(page, (OptionSet{"-o", "--output", "--max-length", "-q", "--quiet", "--silent"}));
}

TEST_P(ManPage, DescribesEveryOptionOfHelpAndNoOther)
{
    const Program& p = GetParam();
    const std::string pagePath = std::string(VORLAN_MAN_DIR) + "/" + p.name + ".1";
    const std::string pageText = readFile(pagePath);
    ASSERT_FALSE(pageText.empty()) << "cannot read " << pagePath;
    int status = 0;
    const std::string help = helpOf(p.exe, status);
    ASSERT_EQ(status, 0) << p.name << " --help failed";

    const OptionSet fromHelp = helpOptions(help);
    // Guards against a pass that proves nothing: if the layout of --help changed and the parser
    // found no names, the first loop below would have nothing to check.
    ASSERT_GE(fromHelp.size(), 3u) << "no options found in " << p.name << " --help:\n" << help;
    bool section = false;
    const OptionSet fromPage = pageOptions(pageText, section);
    ASSERT_TRUE(section) << pagePath << " has no OPTIONS section";

    for (const std::string& option : fromHelp)
        EXPECT_TRUE(fromPage.count(option))
            << p.name << " --help shows " << option << ", which " << pagePath
            << " does not describe: add an entry (.TP, then the option's tag line) to its OPTIONS section";
    for (const std::string& option : fromPage)
        EXPECT_TRUE(fromHelp.count(option))
            << pagePath << " describes " << option << ", which " << p.name
            << " --help does not show: remove the entry, or add the option to --help";
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPage, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so vorlan-render becomes vorlan_render.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
