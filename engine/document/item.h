// The item summary: what the page's Item holds except pixels and DOM, and the document settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "page/records.h"

namespace velumo {

// A recognised tefillin parsha: code 'K', 'Y', 'S' or 'I', and whether the recognition is sure.
struct Parsha {
    char k = 'K';
    bool sure = false;
    bool operator==(const Parsha&) const = default;
};

// One image, or one part cut from a scan, as the document logic and the export see it.
struct ItemSummary {
    // Source and identity.
    std::string name;
    std::string dir;
    double seq = 0;  // load order; a part has its scan's number plus k/100
    std::optional<int64_t> scanNum;
    bool inScanRun = false;  // belongs to the scanner run under way
    std::string partOf;      // name of the scan this part was cut from; '' for none
    int part = 0;
    int parts = 0;
    double cx = 0, cy = 0, pw = 0, ph = 0;  // centre and size of the part, scan pixels
    std::string stem, ext;

    // Analysis results.
    bool ready = false;
    bool error = false;
    bool found = false;
    std::vector<Column> cols;
    std::optional<int> col;  // current column
    int letterH = 0;         // median letter height, frame pixels; 0 = unknown
    std::optional<double> angle;
    bool skewUnsure = false;  // the detected fine skew stuck at the end of its search
    int q = 0;
    std::string fp;  // fingerprint; '' when none
    // The turn found automatically is in doubt: the item is flagged until a turn is given by hand.
    bool turnDoubt = false;

    // Parsha features, checks and ordering.
    std::optional<int> letters;
    std::optional<double> lastGap;
    std::vector<float> sig;  // 20 × 48, row by row; empty when never measured
    std::optional<Parsha> parsha;
    bool parshaFixed = false;
    std::optional<char> tefKind;  // 'a' or 'b'
    std::optional<double> cY;
    std::optional<std::string> dup;
    bool flag = false;

    bool operator==(const ItemSummary&) const = default;
};

// Expected lines per column for each document type; 0 = no check.
struct ExpectedLines {
    int scroll = 42;
    int mezuza = 22;
    int tefillin = 0;
    bool operator==(const ExpectedLines&) const = default;
};

// The application settings the document logic reads.
struct DocSettings {
    std::string docType = "scroll";  // 'scroll' | 'mezuza' | 'tefillin'
    ExpectedLines exp;
    bool allCols = true;  // scroll: save every complete column
};

inline bool isBlkType(const std::string& docType) {
    return docType != "scroll";
}

}  // namespace velumo
