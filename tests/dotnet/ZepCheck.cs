// The library through its flat .NET entries only, as a .NET binding calls
// them: for each file the page count, then every page's text and character
// records (JSON lines), or the error that stopped a page. Library strings
// come back as IntPtr (the marshaller would free them) and are copied by
// length. Exit status 0 when the checks of the binding hold.
using System;
using System.Runtime.InteropServices;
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

    static string Json(string s) {
        var b = new StringBuilder("\"");
        foreach (char c in s) {
            if (c == '"' || c == '\\') b.Append('\\').Append(c);
            else if (c < ' ') b.AppendFormat("\\u{0:x4}", (int)c);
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

    static string ErrorLine(IntPtr p) {
        int exc = 0;
        int num = Native.ZEP_get_errnum_csharp(ref exc, p);
        string api = Str(Native.ZEP_get_apiname_csharp(ref exc, p));
        string msg = Str(Native.ZEP_get_errmsg_csharp(ref exc, p));
        Check(exc == 0, "the error getters answer without the flag");
        return "\"error\": " + num + ", \"api\": " + Json(api ?? "") + ", \"message\": " + Json(msg ?? "");
    }

    static void Extract(string file) {
        int exc = 0;
        IntPtr p = Native.ZEP_new_csharp(ref exc);
        Check(p != IntPtr.Zero && exc == 0, "ZEP_new_csharp");
        int doc = Native.ZEP_open_document_csharp(ref exc, p, Z(file), 0, Z(""));
        if (doc == -1) {
            Console.WriteLine("{\"file\": " + Json(file) + ", " + ErrorLine(p) + "}");
            Native.ZEP_delete(p);
            return;
        }
        string count = Str(Native.ZEP_opath_get_string_csharp(ref exc, p, doc, Z("/Root/Pages/Count"), 0));
        Console.WriteLine("{\"file\": " + Json(file) + ", \"pages\": " + (exc != 0 ? "null" : count) + "}");
        int pages = 0;
        if (exc == 0) int.TryParse(count, out pages);
        for (int pageno = 1; pageno <= pages && exc == 0; ++pageno) {
            int page = Native.ZEP_open_page_csharp(ref exc, p, doc, pageno, Z(""));
            if (exc != 0 || page == -1) {
                Console.WriteLine("{\"page\": " + pageno + ", " + ErrorLine(p) + "}");
                break;
            }
            for (;;) {
                int len;
                string text = Str(Native.ZEP_get_text_csharp(ref exc, p, page, out len), len);
                if (text == null) break;
                var ci = new ZepCharInfo();
                while (Native.ZEP_get_char_info_csharp(ref exc, p, page, ref ci) == 1)
                    Console.WriteLine("{\"page\": " + pageno + ", \"uv\": " + ci.uv + ", \"type\": " + ci.type +
                                      ", \"x\": " + Num(ci.x) + ", \"y\": " + Num(ci.y) + ", \"width\": " + Num(ci.width) +
                                      ", \"height\": " + Num(ci.height) + ", \"alpha\": " + Num(ci.alpha) +
                                      ", \"fontid\": " + ci.fontid + ", \"fontsize\": " + Num(ci.fontsize) +
                                      ", \"colorid\": " + ci.colorid + "}");
            }
            if (exc != 0) Console.WriteLine("{\"page\": " + pageno + ", " + ErrorLine(p) + "}");
            Native.ZEP_close_page_csharp(ref exc, p, page);
        }
        if (exc == 0) Native.ZEP_close_document_csharp(ref exc, p, doc);
        Native.ZEP_delete(p);
    }

    static int Main(string[] args) {
        Check(Marshal.SizeOf(typeof(ZepCharInfo)) == 88, "zep_char_info is 88 bytes");
        Check(Marshal.SizeOf(typeof(ZepImageInfo)) == 56, "zep_image_info is 56 bytes");
        Check(Marshal.SizeOf(typeof(ZepColorInfo)) == 80, "zep_color_info is 80 bytes");

        // a bad option list: the flag, the error value and the explanation
        int exc = 0;
        IntPtr p = Native.ZEP_new_csharp(ref exc);
        int doc = Native.ZEP_open_document_csharp(ref exc, p, Z("none.pdf"), 0, Z("bogus=1"));
        Check(exc == 1 && doc == -1, "a bad option list sets the flag and gives -1");
        exc = 0;
        string msg = Str(Native.ZEP_get_errmsg_csharp(ref exc, p));
        Check(exc == 0 && msg == "Unknown option 'bogus'", "ZEP_get_errmsg_csharp explains: " + msg);
        // the handle refuses work now; the getters still answer
        Check(Native.ZEP_open_document_csharp(ref exc, p, Z("none.pdf"), 0, Z("")) == -1 && exc == 0,
              "a refusing handle gives -1 without the flag");
        Check(Native.ZEP_get_errnum_csharp(ref exc, p) == 1400, "the error number stays");
        Native.ZEP_delete(p);

        foreach (string file in args) Extract(file);
        return failures == 0 ? 0 : 1;
    }
}
