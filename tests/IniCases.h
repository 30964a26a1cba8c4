// Lines of the per-user settings file and what the internal-mode value is
// then: our own reader must read each as the window's toolkit does (the
// window's tests hold the toolkit to the same table).
#pragma once

struct TIniCase {
    const char* Text;   // the whole file
    const char* Value;  // the value of "intern" in [General]; nullptr: none
    bool On;            // the internal mode is on
};

inline const TIniCase IniCases[] = {
    {"[General]\nintern=8209\n", "8209", true},
    {"[General]\nintern = 8209\n", "8209", true},
    {"[General]\nintern\t=\t8209\n", "8209", true},
    {"[General]\n  intern=8209  \n", "8209", true},
    {"[General]\nintern=\"8209\"\n", "8209", true},
    {"[General]\nintern=\" 8209 \"\n", " 8209 ", true},
    {"[General]\n intern = \"8209\" ; why it is on\n", "8209", true},
    {"[General]\nintern=8209 ; a comment\n", "8209", true},
    {"[General]\r\nintern=8209\r\n", "8209", true},
    {"\xEF\xBB\xBF[General]\nintern=8209\n", "8209", true},
    {"intern=8209\n", "8209", true},
    {"[general]\nintern=8209\n", "8209", true},
    {"[ General ]\nintern=8209\n", "8209", true},
    {"[Other]\n[General]\nintern=8209\n", "8209", true},
    {"[General]\nintern=1\nintern=8209\n", "8209", true},
    {"[General]\nintern=+8209\n", "+8209", true},
    {"[General]\nintern=08209\n", "08209", true},
    {"[General]\nintern=\"82\"09\n", "8209", true},
    {"[General]\nin%74ern=8209\n", "8209", true},
    {"[General]\nintern=8209\\\n\n", "8209", true},
    {"", nullptr, false},
    {"[General]\nother=1\n", nullptr, false},
    {"[General]\n;intern=8209\n", nullptr, false},
    {"[General]\n#intern=8209\n", nullptr, false},
    {"[General]\nIntern=8209\n", nullptr, false},
    {"[Other]\nintern=8209\n", nullptr, false},
    {"[%47eneral]\nintern=8209\n", nullptr, false},
    {"[General]\nintern=8209\nintern=1\n", "1", false},
    {"[General]\nintern=8209\n[General]\nintern=1\n", "1", false},
    {"[General]\nintern=8208\n", "8208", false},
    {"[General]\nintern=-8209\n", "-8209", false},
    {"[General]\nintern=0x2011\n", "0x2011", false},
    {"[General]\nintern=82 09\n", "82 09", false},
    {"[General]\nintern=\"8209;x\"\n", "8209;x", false},
    {"[General]\nintern=8209,1\n", nullptr, false},  // a list
    {"[General]\nintern=\n", "", false},
    {"[General]\nintern=99999999999\n", "99999999999", false},
};
