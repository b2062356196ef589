// The parameter description carried inside the library.
#include "os/os.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

TEST(Vstxml, EmbeddedTextIsTheResourceFile)
{
    std::ifstream file(VORLAN_VSTXML_FILE, std::ios::binary);
    ASSERT_TRUE(file.good());
    // The extra parentheses around the first iterator keep this a variable; without them it would
    // be parsed as a function declaration.
    std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_NE(os::vstxmlText(), nullptr);
    // The size is pinned on both sides, so an edit to the resource must change both numbers here.
    // The explicit length below means no terminator is needed.
    EXPECT_EQ(os::vstxmlSize(), 585u);
    EXPECT_EQ(expected.size(), 585u);
    EXPECT_EQ(std::string(os::vstxmlText(), os::vstxmlSize()), expected);
}

TEST(Vstxml, ShapeOfTheText)
{
    const std::string text(os::vstxmlText(), os::vstxmlSize());
    EXPECT_EQ(text.compare(0, 21, "<VSTPluginProperties>"), 0); // no XML declaration
    EXPECT_EQ(text.find("<?xml"), std::string::npos);
    const char* order[] = {"<VSTParametersStructure>", "<Param name=\"Volume\" id=\"0\"",
                           "<Param name=\"VolumeDisplay\" id=\"1\" numberOfStates=\"2\"",
                           "<ValueType name=\"VolumeDisplay\">", "<Entry name=\"dB\" value=\"[0, 0.5[\"",
                           "<Entry name=\"%\" value=\"[0.5, 1]\"",
                           "<Param name=\"Transpose\" id=\"2\" numberOfStates=\"25\" label=\"Semitones\"",
                           "<Param name=\"PushMidi\" id=\"3\" numberOfStates=\"2\"",
                           "<ValueType name=\"PushMidi\">", "<Entry name=\"OFF\" value=\"[0, 0.5[\"",
                           "<Entry name=\"ON\" value=\"[0.5, 1]\"", "</VSTParametersStructure>",
                           "</VSTPluginProperties>"};
    // Searching from just past the previous match makes the order count: an element found only
    // before its predecessor fails. Other text may lie between two matches.
    std::size_t at = 0;
    for (const char* element : order) {
        std::size_t found = text.find(element, at);
        ASSERT_NE(found, std::string::npos) << element;
        at = found + 1;
    }
    // One element per line, indented by tabs only.
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // The last line must end in a newline too, or this fails.
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(start, end - start);
        std::size_t first = line.find_first_not_of('\t');
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(line[first], '<');
        EXPECT_EQ(line.find(' '), line.find(' ', first)); // no spaces in the indentation
        // A closing tag on the same line as its opening tag would count 2.
        EXPECT_EQ(std::count(line.begin(), line.end(), '<'), 1) << line;
        ++lines;
        start = end + 1;
    }
    // The opening tag and the thirteen listed elements make fourteen; the other two lines are not
    // checked by name.
    EXPECT_EQ(lines, 16u);
}
