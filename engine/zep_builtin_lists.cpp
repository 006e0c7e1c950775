// The four glyph and code lists every handle carries as memfiles. The
// texts are kept byte for byte, blanks included: the glyph-mapping rules
// name these files and read them like any other list.
#include "core/bas_memfile.h"
#include "engine/zep_object.h"

namespace {

// One entry per line: a glyph name, a blank and one or more code values written with a bare "x". A
// name can stand for several characters, as Ucircumflex does with x0644 x0645 x062C. Names differ
// by case, so "A" (x0621) and "a" (xFED3) are separate entries. The mapping goes one way only: A,
// D and F all give x0621, so a name cannot be found back from its code. It is an array and not a
// pointer, because the table below takes its size with sizeof.
const char arabicxt_gl[] =
    "A x0621\nAE xFECD\nAacute xFCDD\nAcircumflex xFC4E\nAdieresis xFE8B\nAring xFE8A\n"
    "Atilde xFC9F\nB x0653\nC x0654\nCcedilla xFE89\nD x0621\nDEL xFB59\n"
    "Delta xFEF0\nE x0655\nEacute xFE8E\nEcircumflex xFC50\nEdieresis xFC58\nEgrave xFC6A\n"
    "F x0621\nG xFE8D\nH xFE91\nI xFE93\nIacute xFC6D\nIcircumflex xFC70\n"
    "Idieresis xFC73\nIgrave xFC76\nJ xFE97\nK xFE9B\nL xFE9F\nM xFEA3\n"
    "N xFEA7\nNtilde xFE92\nO xFEA9\nOE xFCA1\nOacute xFEFC\nOcircumflex xFC8A\n"
    "Odieresis xFE90\nOgrave xFC91\nOhm xFEE1\nOmega xFEE1\nOslash xFED4\nOtilde xFC08\n"
    "P xFEAB\nQ xFEAD\nR xFEAF\nS xFEB1\nT xFEB5\nU xFEB9\n"
    "Uacute xFC94\nUcircumflex x0644 x0645 x062C\nUdieresis xFE8F\nUgrave xFD88\nV xFEBD\nW xFEC3\n"
    "X xFEC7\nY xFECB\nYdieresis xFCCC\nZ xFECF\na xFED3\naacute xFE94\n"
    "acircumflex xFE96\nacute xFEC9\nadieresis xFE95\nae xFEE8\nagrave xFE98\nampersand xFB6B\n"
    "apple xFC8D\napproxequal xFEEF\naring xFEB6\nasciicircum x002C\nasciitilde x0640\nasterisk x00D7\n"
    "at x066D\natilde xFEB8\nb xFED7\nbackslash x005C\nbar xFD3E\nbraceleft x00BB\n"
    "braceright xFD3F\nbracketleft x005D\nbracketright x005B\nbreve x0640\nbullet xFEC1\nc xFEDB\n"
    "caron xFB7A\nccedilla xFEB5\ncedilla xFB7C\ncent  xFFFD\ncircumflex xFDF2\ncolon x003A\n"
    "comma x060C\ncopyright xFECC\ncurrency xFC43\nd xFEDF\ndagger xFEBE\ndaggerdbl xFCD1\n"
    "degree  xFFFD\ndieresis xFED0\ndivide xFCC9\ndollar x0024\ndotaccent xFB57\ndotlessi x0644 x0645 x062E\n"
    "e xFEE3\neacute xFEA0\necircumflex xFE9D\nedieresis xFEEC\negrave xFE9E\neight x0668\n"
    "ellipsis xFEF1\nemdash xFC0C\nendash xFCA2\nequal x003D\nexclam x0021\nexclamdown xFEEC\n"
    "f xFEE7\nfi xFCCF\nfive x0665\nfl xFCD0\nflorin xFEEE\nfour x0664\n"
    "fraction xFC42\ng xFEEB\ngermandbls xFEC8\ngrave x0640\ngreater xFB6C\ngreaterequal xFED6\n"
    "guillemotleft xFEF4\nguillemotright xFEF2\nguilsinglleft xFC44\nguilsinglright xFCCE\nh xFEED\nhungarumlaut xFB7D\n"
    "hyphen x002D\ni xFEEF\niacute xFEEA\nicircumflex xFEA8\nidieresis xFEA6\nigrave xFEE9\n"
    "increment xFEF0\ninfinity xFED2\nintegral xFEDD\nj xFEF3\nk x064B\nl x064C\n"
    "less xFB6A\nlessequal xFED8\nlogicalnot xFEEA\nlozenge xFCCD\nm x064D\nmacron x25A0\n"
    "middot xFC48\nmu xFEDC\nn x064E\nnine x0669\nnotequal xFECE\nntilde xFEA5\n"
    "numbersign xFB6D\no x064F\noacute xFEAA\nocircumflex xFEAE\nodieresis xFEAE\noe xFC0B\n"
    "ogonek xFB7B\nograve xFEAC\none x0661\nordfeminine xFEE4\nordmasculine xFEE2\noslash xFEE6\n"
    "otilde xFEB0\np x0650\nparagraph xFEC7\nparenleft x0028\nparenright x0029\npartialdiff xFEDA\n"
    "percent x066A\nperiod x002E\nperiodcentered xFC48\nperthousand xFCD5\npi xFEDE\nplus x002B\n"
    "plusminus xFED1\nproduct xFEE0\nq x0651\nquestion x061F\nquestiondown xFEE5\nquotedbl xFB6C\n"
    "quotedblbase xFCB4\nquotedblleft xFCA4\nquotedblright xFC0E\nquoteleft xFC32\nquoteright xFEFB\nquotesinglbase xFCD2\n"
    "quotesingle x0027\nr x0652\nradical xFEE9\nregistered xFEC5\nring xFB56\ns xFC60\n"
    "section xFEC2\nsemicolon x061B\nseven x0667\nsix x0666\nslash x002F\nspace x0020\n"
    "sterling xFEC4\nsummation xFED9\nt xFC61\nthree x0663\ntilde xFDFA\ntrademark xFECA\n"
    "two x0662\nu xFC62\nuacute xFEB0\nucircumflex xFEB8\nudieresis xFEBC\nugrave xFEB4\n"
    "underscore x00F7\nv x0020 x064B x0651\nw x5C5E\nx xFC5F\ny xFFFD\nydieresis xFCCB\n"
    "yen xFED5\nz x00AB\nzero x0660\n";

// The names count through 256 positions with a letter followed by 0 to 9 and then A to Z, from A0
// to H3: seven letters of 36 names and four more. The position of BT is 36 + 29 = 65, and its
// value is 0x0041. Position and value do not agree everywhere, though: CK is at 72 + 20 = 92 and
// gives 0x201C. Ligatures are spelled out, so AE gives 0x0066 0x0066 0x0069. Names without a
// character of their own give 0xFFFD, the Unicode replacement character, and keep their line.
// Values here start with "0x", unlike those in the list above.
const char tex_gl[] =
    "A0 0x2013\nA1 0x00B7\nA2 0x00D7\nA3 0x039B\nA4 0x039E\nA5 0x03A0\n"
    "A6 0x00B1\nA7 0x2213\nA8 0x03A6\nA9 0x03A8\nAA 0x03A9\nAB 0x0066 0x0066\n"
    "AC 0x0066 0x0069\nAD 0x0066 0x006C\nAE 0x0066 0x0066 0x0069\nAF 0x0066 0x0066 0x006C\nAG 0x201C\nAH 0x201D\n"
    "AI 0x201E\nAJ 0x00B4\nAK 0x00BB\nAL 0x2013\nAM 0x03BC\nAN 0x03BD\n"
    "AO 0x03BF\nAP 0x00DF\nAQ 0x03C1\nAR 0x0066 0x0066\nAS 0x0066 0x0069\nAT 0x0066 0x006C\n"
    "AU 0x0066 0x0066 0x0069\nAV 0x03C7\nAW 0x03C8\nAX 0x0021\nAY 0x0022\nAZ 0x0023\n"
    "B0 0x0024\nB1 0x0025\nB2 0x0026\nB3 0x0027\nB4 0x0028\nB5 0x0029\n"
    "B6 0x002A\nB7 0x002B\nB8 0x002C\nB9 0x002D\nBA 0x002E\nBB 0x002F\n"
    "BC 0x0030\nBD 0x0031\nBE 0x0032\nBF 0x0033\nBG 0x0034\nBH 0x0035\n"
    "BI 0x0036\nBJ 0x0037\nBK 0x0038\nBL 0x0039\nBM 0x003A\nBN 0x003B\n"
    "BO 0x003C\nBP 0x003D\nBQ 0x003E\nBR 0x003F\nBS 0x0040\nBT 0x0041\n"
    "BU 0x0042\nBV 0x0043\nBW 0x0044\nBX 0x0045\nBY 0x0046\nBZ 0x0047\n"
    "C0 0x0048\nC1 0x0049\nC2 0x004A\nC3 0x004B\nC4 0x004C\nC5 0x004D\n"
    "C6 0x004E\nC7 0x004F\nC8 0x0050\nC9 0x0051\nCA 0x0052\nCB 0x0053\n"
    "CC 0x0054\nCD 0x0055\nCE 0x0056\nCF 0x0057\nCG 0x0058\nCH 0x0059\n"
    "CI 0x005A\nCJ 0x005B\nCK 0x201C\nCL 0x005D\nCM 0x005E\nCN 0x005F\n"
    "CO 0x0060\nCP 0x0061\nCQ 0x0062\nCR 0x0063\nCS 0x0064\nCT 0x0065\n"
    "CU 0x0066\nCV 0x0067\nCW 0x0068\nCX 0x0069\nCY 0x006A\nCZ 0x006B\n"
    "D0 0x006C\nD1 0x006D\nD2 0x006E\nD3 0x006F\nD4 0x0070\nD5 0x0071\n"
    "D6 0x0072\nD7 0x0073\nD8 0x0074\nD9 0x0075\nDA 0x0076\nDB 0x0077\n"
    "DC 0x0078\nDD 0x0079\nDE 0x007A\nDF 0x2013\nDG 0x2014\nDH 0x007D\n"
    "DI 0x007E\nDJ 0x00A8\nDK 0xFFFD\nDL 0xFFFD\nDM 0xFFFD\nDN 0xFFFD\n"
    "DO 0xFFFD\nDP 0xFFFD\nDQ 0xFFFD\nDR 0xFFFD\nDS 0x2022\nDT 0xFFFD\n"
    "DU 0xFFFD\nDV 0xFFFD\nDW 0xFFFD\nDX 0xFFFD\nDY 0xFFFD\nDZ 0xFFFD\n"
    "E0 0xFFFD\nE1 0xFFFD\nE2 0xFFFD\nE3 0xFFFD\nE4 0xFFFD\nE5 0xFFFD\n"
    "E6 0xFFFD\nE7 0xFFFD\nE8 0xFFFD\nE9 0xFFFD\nEA 0xFFFD\nEB 0xFFFD\n"
    "EC 0xFFFD\nED 0xFFFD\nEE 0xFFFD\nEF 0xFFFD\nEG 0xFFFD\nEH 0xFFFD\n"
    "EI 0xFFFD\nEJ 0xFFFD\nEK 0xFFFD\nEL 0xFFFD\nEM 0xFFFD\nEN 0xFFFD\n"
    "EO 0xFFFD\nEP 0xFFFD\nEQ 0xFFFD\nER 0xFFFD\nES 0xFFFD\nET 0xFFFD\n"
    "EU 0xFFFD\nEV 0xFFFD\nEW 0x00B0\nEX 0xFFFD\nEY 0xFFFD\nEZ 0xFFFD\n"
    "F0 0xFFFD\nF1 0xFFFD\nF2 0xFFFD\nF3 0xFFFD\nF4 0xFFFD\nF5 0xFFFD\n"
    "F6 0xFFFD\nF7 0xFFFD\nF8 0xFFFD\nF9 0xFFFD\nFA 0xFFFD\nFB 0xFFFD\n"
    "FC 0x00C0\nFD 0x00C1\nFE 0x00C2\nFF 0x00C3\nFG 0x00C4\nFH 0x00C5\n"
    "FI 0x00C6\nFJ 0x00C7\nFK 0x00C8\nFL 0x00C9\nFM 0x00CA\nFN 0x00CB\n"
    "FO 0x00CC\nFP 0x00CD\nFQ 0x00CE\nFR 0x00CF\nFS 0x00D0\nFT 0x00D1\n"
    "FU 0x00D2\nFV 0x00D3\nFW 0x00D4\nFX 0x00D5\nFY 0x00D6\nFZ 0xFFFD\n"
    "G0 0xFFFD\nG1 0x00D9\nG2 0x00DA\nG3 0x00DB\nG4 0x00DC\nG5 0x00DD\n"
    "G6 0xFFFD\nG7 0x0053 0x0053\nG8 0x00E0\nG9 0x00E1\nGA 0x00E2\nGB 0x00E3\n"
    "GC 0x00E4\nGD 0x00E5\nGE 0x00E6\nGF 0x00E7\nGG 0x00E8\nGH 0x00E9\n"
    "GI 0x00EA\nGJ 0x00EB\nGK 0x00EC\nGL 0x00ED\nGM 0x00EE\nGN 0x00EF\n"
    "GO 0xFFFD \nGP 0x00F1\nGQ 0x00F2\nGR 0x00F3\nGS 0x00F4\nGT 0x00F5\n"
    "GU 0x00F6\nGV 0xFFFD \nGW 0xFFFD\nGX 0x00F9\nGY 0x00FA\nGZ 0x00FB\n"
    "H0 0x00FC\nH1 0xFFFD\nH2 0xFFFD\nH3 0x00DF\n";

// Code lists have a number in the first column where glyph lists have a name. Seven codes give
// U+2022, 0xD8 gives U+2023 and 0xA1 gives U+25E6. The lines are not sorted: 0xA1 comes after
// 0xD8.
const char wingdings_byte_cl[] =
    "0x6C 0x2022\n0x6E 0x2022\n0x77 0x2022\n0x9E 0x2022\n0x9F 0x2022\n0xA0 0x2022\n0xA7 0x2022\n0xD8 0x2023\n0xA1 0x25E6\n";

// The same three bullets, keyed by other numbers. No fixed offset leads from one list to the
// other: 0xA1 there and 0x007B here are 0x26 apart, 0xD8 and 0x00BE only 0x1A. A change to one
// list therefore has to be worked out separately for the other.
const char wingdings_gid_cl[] =
    "0x0078 0x2022\n0x0079 0x2022\n0x007A 0x2022\n0x0082 0x2022\n0x0083 0x2022\n0x0084 0x2022\n0x008A 0x2022\n0x00BE 0x2023\n0x007B 0x25E6\n";

// One memfile to register. The struct owns nothing: both pointers lead to constants with static
// storage, which live as long as the program.
struct builtin_list {
    const char *name;
    const char *data;
    // Has to be taken where the array itself is visible, since sizeof on the data pointer would
    // give the size of a pointer. The byte list has nine lines of 12 characters, so its size is 9
    // * 12 + 1 = 109; the other code list has nine lines of 14 and comes to 127.
    size_t size;  // with the terminating NUL
};

// The registration loop runs over this table, so a new list needs its text and one line here.
// Name, text and sizeof must belong together in each line; the compiler does not notice a size
// taken from another array.
const builtin_list builtin_lists[] = {
    {"__arabicxt__builtin__.gl", arabicxt_gl, sizeof arabicxt_gl},
    {"__tex__builtin__.gl", tex_gl, sizeof tex_gl},
    {"__wingdings_byte__builtin__.cl", wingdings_byte_cl, sizeof wingdings_byte_cl},
    {"__wingdings_gid__builtin__.cl", wingdings_gid_cl, sizeof wingdings_gid_cl},
};

}  // namespace

// Goes through the table once for the given core. With copy=false the memfiles use the arrays
// themselves, so cores registered this way share the same bytes, and the arrays must remain
// constant and static. A list built in a local buffer could not be registered like this.
void zep_register_builtin_glyphlists(bas_core *core) {
    // static data: never copied, never freed
    for (const builtin_list &b : builtin_lists) zep_bas__create_memfile(core, b.name, b.data, b.size, "copy=false");
}
