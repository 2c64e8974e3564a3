// The include-line recogniser on its own: which pieces are include
// statements, and the name each one gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../src/expand/expand.h"

namespace {

struct recogniser_case {
    const char *piece;
    const char *name;  // null: not an include statement
};

TEST(include_file_name, recognises_exactly_the_two_forms)
{
    // The keyword matches in either case after a run of blanks and '#', and the closing quote must
    // be the character that opened the name, so "a'b" keeps its apostrophe. Bytes above 127 count
    // as neither blanks nor letters: 0xa0 before the quote stops the match, and the two bytes of a
    // dotless i do not fold to 'i'.
    const recogniser_case cases[] = {
        {"      INCLUDE 'a.inc'\n", "a.inc"},
        {"      include 'a.inc'\n", "a.inc"},
        {"      InClUdE 'a.inc'", "a.inc"},
        {"\tinclude\t'a.inc'\n", "a.inc"},
        {"      include'a.inc'\n", "a.inc"},
        {"\v\f\r include \v\f\r 'a'\n", "a"},
        {"#include \"a.h\"\n", "a.h"},
        {"  #  include \"a.h\"\n", "a.h"},
        {"## # #include 'a.h'\n", "a.h"},
        {"#include <a.h>\n", nullptr},
        {"      include \"a'b\"\n", "a'b"},
        {"      include 'a\"b'\n", "a\"b"},
        {"      include 'a b' ! trailing text is ignored\n", "a b"},
        {"      include ''\n", nullptr},
        {"      include 'a.inc\n", nullptr},
        {"      include 'a.inc", nullptr},
        {"      includex 'a'\n", nullptr},
        {"      include1 'a'\n", nullptr},
        {"      include = 'a'\n", nullptr},
        {"      include # 'a'\n", nullptr},
        {"      includ 'a'\n", nullptr},
        {"      inclu", nullptr},
        {"", nullptr},
        {"10    include 'a'\n", nullptr},
        {"     &include 'a'\n", nullptr},
        {"\xa0include 'a'\n", nullptr},
        {"      include\xa0'a'\n", nullptr},
        {"      \xc4\xb1nclude 'a'\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.piece);
        // Declared before name and in the same scope, so the buffer is still alive wherever name
        // is read.
        char room[piece_max + 1];
        include_form form;
        const char *name = include_file_name(c.piece, strlen(c.piece), room, form);
        // Both null cases are split off first, because building a std::string from a null pointer
        // is undefined behaviour.
        if (!c.name)
            EXPECT_EQ(name, nullptr);
        else if (!name)
            ADD_FAILURE() << "no name found";
        else
            EXPECT_EQ(std::string(name), c.name);
        // A '#' before the keyword makes it the preprocessor's statement,
        // which a compiler may search for its own way.
        bool directive = c.piece[strspn(c.piece, " \t\v\f\r")] == '#';
        // form has no initial value, so it is compared only once a name has come back.
        if (name) {
            EXPECT_EQ(form == include_form::directive, directive);
        }
    }
}

}  // namespace
