#pragma once
// What the configuration form shows, without widgets: every box with its
// entries, text and selection, every caption and check box by component
// name. The device files are read into it and written from it; the form's
// widgets show it and write their edits back.
#include <map>
#include <string>
#include <vector>

namespace domora {

// A drop-down box as the files use it: the settings are stored as the text
// of the selected entry, and a text that is not an entry leaves it empty.
struct Box {
    std::vector<std::string> items;
    std::string text;
    int index = -1;

    // The first entry equal to t; none: no selection and an empty text.
    void select(const std::string& t);
    // Entry i; out of range: no selection and an empty text.
    void setIndex(int i);
    // Typed text: kept as it is, no selection until selectfields.
    void setText(const std::string& t) {
        text = t;
        index = -1;
    }
    // tci: the entry equal to t, else entry 0.
    void tci(const std::string& t);
};

struct ZonarModel {
    std::map<std::string, Box> boxes;
    std::map<std::string, std::string> captions;
    std::map<std::string, bool> checks;
    // The device list: names in DName's entries, their files in ListBox1.
    std::vector<std::string> ListBox1;
    // The same files as listed: their bytes alone open, save or remove them.
    std::vector<std::string> ListBox1Disk;
    // The address of the loaded device; 0 while none is loaded.
    int wasadrh = 0, wasadrl = 0;
    // The device file these values came from, or were last saved to: the
    // list entry of the device shown ("<h>-<l>.dev", named after its address).
    std::string file;
    // Its bytes on disk as listed: a twin listed in other bytes under the
    // same text is another file.
    std::string fileDisk;
    bool changedd = false; // names were changed: the next save rebuilds the catalogue
    std::string bthost, btpass;

    Box& box(const std::string& name) { return boxes[name]; }
    std::string& caption(const std::string& name) { return captions[name]; }
    bool& check(const std::string& name) { return checks[name]; }
    bool outrix() const {
        auto it = checks.find("CheckBox2");
        return it != checks.end() && it->second;
    }
};

// Component names, numbered from 1 ("O", 3 gives "O3").
std::string nm(const char* stem, int n);

} // namespace domora
