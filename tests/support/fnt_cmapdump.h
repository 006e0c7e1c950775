// The cmap and glyph order of a font file as fontTools reads them: the
// independent reference of the font tests. Debian's own python3 runs the
// script (python3-fonttools installs into it).
#ifndef ZEP_TESTS_SUPPORT_FNT_CMAPDUMP_H
#define ZEP_TESTS_SUPPORT_FNT_CMAPDUMP_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/zep_tempdir.h"

struct cmap_dump {
    std::vector<std::string> names;  // by GID
    std::map<int, int> gid_of;       // Unicode -> GID (the best cmap)
};

// False when the font or fontTools is missing.
inline bool dump_cmap(const std::string &font, int member, cmap_dump &out) {
    static const char script[] =
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "f = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]), lazy=True)\n"
        "order = f.getGlyphOrder()\n"
        "w = sys.stdout.write\n"
        "for i, n in enumerate(order): w('N %d %s\\n' % (i, n))\n"
        "for u, n in sorted(f.getBestCmap().items()): w('U %d %d\\n' % (u, f.getGlyphID(n)))\n";
    temp_dir dir;
    std::string path = dir.put("dump_cmap.py", script);
    std::string cmd = "/usr/bin/python3 " + path + " '" + font + "' " + std::to_string(member) +
                      " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char name[400];
        int a = 0, b = 0;
        if (std::sscanf(line, "N %d %399s", &a, name) == 2) {
            if (a == static_cast<int>(out.names.size())) out.names.emplace_back(name);
        } else if (std::sscanf(line, "U %d %d", &a, &b) == 2) {
            out.gid_of[a] = b;
        }
    }
    return pclose(p) == 0 && !out.names.empty();
}

#endif
