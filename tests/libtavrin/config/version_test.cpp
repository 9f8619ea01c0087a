/*
 * A table of strings is run through Version::from_string, which must return the listed flag and
 * fill in the listed fields, and accepted text must come back unchanged from to_string.
 */
#include "tavrin/version.hpp"

#include <gtest/gtest.h>

TEST(Version, ParsesAndRejectsTextForms) {
    struct Case {
        const char* text;
        bool ok;
        tavrin::Version expected;
    };
    const Case cases[] = {
        {"0.1.0-beta.1", true, {0, 1, 0, "-beta.1"}},
        {"1.2.3", true, {1, 2, 3, ""}},
        {"1.2.3+abc", true, {1, 2, 3, "+abc"}},
        {"65535.0.7", true, {65535, 0, 7, ""}},
        {"", false, {}},
        {"1", false, {}},
        {"1.", false, {}},
        {"1.2", false, {}},
        {"1.2.", false, {}},
        {"1.2.3x", false, {}},
        {"65536.0.0", false, {}},
        {"1.2.65536", false, {}},
        {"-1.2.3", false, {}},
        {"+1.2.3", false, {}},
        {"1..3", false, {}},
        {"a.2.3", false, {}},
    };
    for (const Case& c : cases) {
        // These starting values match no expected entry, so a parse that returned true without
        // writing would be caught, and a rejected text must leave all four fields as they are.
        tavrin::Version out{9, 9, 9, "-keep"};
        EXPECT_EQ(tavrin::Version::from_string(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.expected) << c.text;
            EXPECT_EQ(out.to_string(), c.text);
        } else {
            EXPECT_EQ(out, (tavrin::Version{9, 9, 9, "-keep"})) << c.text << " changed the output on failure";
        }
    }
}
