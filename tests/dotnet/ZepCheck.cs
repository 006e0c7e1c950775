// The library through its flat .NET entries only, as a .NET binding calls
// them: every page of one file as the example program's JSON lines (page,
// chunk, every character record, or the error that stopped a page), so that
// a script can compare the two field by field. Library strings come back as
// IntPtr (the marshaller would free them) and are copied by length. Exit
// status 0 when the checks of the binding hold.
using System;
using System.Runtime.InteropServices;
using System.IO;
using System.Text;

[StructLayout(LayoutKind.Sequential)]
struct ZepCharInfo {
    public int uv, type, unknown, attributes;
    public double x, y, width, height, alpha, beta;
    public int fontid;
    public double fontsize;
    public int colorid, textrendering;
}

[StructLayout(LayoutKind.Sequential)]
struct ZepImageInfo {
    public double x, y, width, height, alpha, beta;
    public int imageid, attributes;
}

[StructLayout(LayoutKind.Sequential)]
struct ZepColorInfo {
    public int colorspaceid, patternid;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = 8)] public double[] components;
    public int n;
}

static class Native {
    const string Lib = "ZEP_dotnet_native";
    [DllImport(Lib)] public static extern IntPtr ZEP_new_csharp(ref int exc);
    [DllImport(Lib)] public static extern void ZEP_delete(IntPtr p);
    [DllImport(Lib)] public static extern int ZEP_open_document_csharp(ref int exc, IntPtr p, byte[] name, int len, byte[] optlist);
    [DllImport(Lib)] public static extern void ZEP_close_document_csharp(ref int exc, IntPtr p, int doc);
    [DllImport(Lib)] public static extern int ZEP_open_page_csharp(ref int exc, IntPtr p, int doc, int pageno, byte[] optlist);
    [DllImport(Lib)] public static extern void ZEP_close_page_csharp(ref int exc, IntPtr p, int page);
    [DllImport(Lib)] public static extern IntPtr ZEP_get_text_csharp(ref int exc, IntPtr p, int page, out int len);
    [DllImport(Lib)] public static extern int ZEP_get_char_info_csharp(ref int exc, IntPtr p, int page, ref ZepCharInfo ci);
    [DllImport(Lib)] public static extern double ZEP_opath_get_number_csharp(ref int exc, IntPtr p, int doc, byte[] path, int arg);
    [DllImport(Lib)] public static extern IntPtr ZEP_opath_get_string_csharp(ref int exc, IntPtr p, int doc, byte[] path, int arg);
    [DllImport(Lib)] public static extern int ZEP_get_errnum_csharp(ref int exc, IntPtr p);
    [DllImport(Lib)] public static extern IntPtr ZEP_get_errmsg_csharp(ref int exc, IntPtr p);
    [DllImport(Lib)] public static extern IntPtr ZEP_get_apiname_csharp(ref int exc, IntPtr p);
}

static class ZepCheck {
    static int failures = 0;
    static TextWriter Out;

    static byte[] Z(string s) { return Encoding.UTF8.GetBytes(s + "\0"); }

    // A library string: its bytes up to the NUL, or len bytes.
    static string Str(IntPtr s, int len = -1) {
        if (s == IntPtr.Zero) return null;
        if (len < 0) {
            len = 0;
            while (Marshal.ReadByte(s, len) != 0) ++len;
        }
        var bytes = new byte[len];
        Marshal.Copy(s, bytes, 0, len);
        return Encoding.UTF8.GetString(bytes);
    }

    // ASCII only: whatever the console's encoding, the parsed text is the same.
    static string Json(string s) {
        var b = new StringBuilder("\"");
        foreach (char c in s) {
            if (c == '"' || c == '\\') b.Append('\\').Append(c);
            else if (c < ' ' || c > '~') b.AppendFormat("\\u{0:x4}", (int)c);
            else b.Append(c);
        }
        return b.Append('"').ToString();
    }

    static string Num(double d) { return d.ToString("R", System.Globalization.CultureInfo.InvariantCulture); }

    static void Check(bool ok, string what) {
        if (ok) return;
        ++failures;
        Console.Error.WriteLine("check failed: " + what);
    }

    static string ErrorFields(IntPtr p) {
        int exc = 0;
        int num = Native.ZEP_get_errnum_csharp(ref exc, p);
        string msg = Str(Native.ZEP_get_errmsg_csharp(ref exc, p));
        Check(exc == 0, "the error getters answer without the flag");
        return "\"error\":" + num + ",\"message\":" + Json(msg ?? "");
    }

    static void CharLine(ref ZepCharInfo ci) {
        Out.WriteLine("{\"uv\":" + ci.uv + ",\"type\":" + ci.type + ",\"unknown\":" + ci.unknown +
                      ",\"attributes\":" + ci.attributes + ",\"x\":" + Num(ci.x) + ",\"y\":" + Num(ci.y) +
                      ",\"width\":" + Num(ci.width) + ",\"height\":" + Num(ci.height) + ",\"alpha\":" + Num(ci.alpha) +
                      ",\"beta\":" + Num(ci.beta) + ",\"fontid\":" + ci.fontid + ",\"fontsize\":" + Num(ci.fontsize) +
                      ",\"colorid\":" + ci.colorid + ",\"textrendering\":" + ci.textrendering + "}");
    }

    // The example program's walk, step for step, through the flat entries.
    static int Extract(string file, string pageopts) {
        int exc = 0, status = 0;
        IntPtr p = Native.ZEP_new_csharp(ref exc);
        Check(p != IntPtr.Zero && exc == 0, "ZEP_new_csharp");
        int doc = Native.ZEP_open_document_csharp(ref exc, p, Z(file), 0, Z(""));
        int pages = 0;
        if (doc != -1 && exc == 0) pages = (int)Native.ZEP_opath_get_number_csharp(ref exc, p, doc, Z("length:pages"), 0);
        if (doc == -1 || exc != 0) {
            Out.WriteLine("{" + ErrorFields(p) + "}");
            Native.ZEP_delete(p);
            return 1;
        }
        for (int pageno = 1; pageno <= pages; ++pageno) {
            exc = 0;
            int page = Native.ZEP_open_page_csharp(ref exc, p, doc, pageno, Z(pageopts));
            if (page != -1 && exc == 0) {
                Out.WriteLine("{\"page\":" + pageno + "}");
                for (;;) {
                    int len;
                    IntPtr text = Native.ZEP_get_text_csharp(ref exc, p, page, out len);
                    if (text == IntPtr.Zero || exc != 0) break;
                    Out.WriteLine("{\"chunk\":" + Json(Str(text, len)) + "}");
                    var ci = new ZepCharInfo();
                    while (Native.ZEP_get_char_info_csharp(ref exc, p, page, ref ci) == 1) CharLine(ref ci);
                    if (exc != 0) break;
                }
                if (exc == 0) {
                    int other = 0;
                    if (Native.ZEP_get_errnum_csharp(ref other, p) != 0)
                        Out.WriteLine("{\"page\":" + pageno + "," + ErrorFields(p) + "}");
                    Native.ZEP_close_page_csharp(ref exc, p, page);
                }
            }
            if (page == -1 || exc != 0) {
                Out.WriteLine("{\"page\":" + pageno + "," + ErrorFields(p) + "}");
                status = 1;
            }
        }
        exc = 0;
        Native.ZEP_close_document_csharp(ref exc, p, doc);
        if (exc != 0) status = 1;
        Native.ZEP_delete(p);
        return status;
    }

    // The binding's own checks: record sizes, and a bad option list.
    static void CheckBinding() {
        Check(Marshal.SizeOf(typeof(ZepCharInfo)) == 88, "zep_char_info is 88 bytes");
        Check(Marshal.SizeOf(typeof(ZepImageInfo)) == 56, "zep_image_info is 56 bytes");
        Check(Marshal.SizeOf(typeof(ZepColorInfo)) == 80, "zep_color_info is 80 bytes");

        int exc = 0;
        IntPtr p = Native.ZEP_new_csharp(ref exc);
        int doc = Native.ZEP_open_document_csharp(ref exc, p, Z("none.pdf"), 0, Z("bogus=1"));
        Check(exc == 1 && doc == -1, "a bad option list sets the flag and gives -1");
        exc = 0;
        string msg = Str(Native.ZEP_get_errmsg_csharp(ref exc, p));
        string api = Str(Native.ZEP_get_apiname_csharp(ref exc, p));
        Check(exc == 0 && msg == "Unknown option 'bogus'" && api == "ZEP_open_document",
              "ZEP_get_errmsg_csharp explains: " + msg + " in " + api);
        // the handle refuses work now; the getters still answer
        Check(Native.ZEP_open_document_csharp(ref exc, p, Z("none.pdf"), 0, Z("")) == -1 && exc == 0,
              "a refusing handle gives -1 without the flag");
        Check(Native.ZEP_get_errnum_csharp(ref exc, p) == 1400, "the error number stays");
        Native.ZEP_delete(p);
    }

    // zepcheck.exe [--pageopts OPTS] [file.pdf]: the binding's checks, then
    // the file's JSON lines on standard output.
    static int Main(string[] args) {
        Out = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
        string pageopts = "granularity=glyph";
        int i = 0;
        if (args.Length > 1 && args[0] == "--pageopts") {
            pageopts = args[1];
            i = 2;
        }
        CheckBinding();
        if (i < args.Length) Extract(args[i], pageopts);
        Out.Flush();
        return failures == 0 ? 0 : 1;
    }
}
