// SPDX-License-Identifier: MIT
// The 25 exports of the torvex library for .NET and mono.  (A library of the
// first release has 24: it lacks ConsultarUltimaSessaoFiscal, and calling it
// there throws EntryPointNotFoundException.)
//
// Compile with -define:WINDOWS for torvex.dll (every export is __stdcall there);
// without it the declarations fit libtorvex.so (cdecl).  Texts the library
// returns are IntPtr, never string: the runtime would free a returned string's
// buffer, which belongs to the library.  Read them with Torvex.Text.
using System;
using System.Runtime.InteropServices;
using System.Text;

public static class Torvex
{
#if WINDOWS
    const CallingConvention Convention = CallingConvention.StdCall;
#else
    const CallingConvention Convention = CallingConvention.Cdecl;
#endif
    // "torvex" finds torvex.dll on Windows and libtorvex.so on Linux.
    const string Library = "torvex";
    const CharSet Ansi = CharSet.Ansi;

    public const int ErrorRecordSize = 804;

    [DllImport(Library, CallingConvention = Convention)]
    public static extern int AbreSerialSAT(int port, int unused1, int unused2, int unused3, int unused4);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern IntPtr ConsultarSAT(int session);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr AssociarAssinatura(int session, string code, string cnpjValues, string signature);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr AtivarSAT(int session, int subCommand, string code, string cnpj, int stateCode);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr AtualizarSoftwareSAT(int session, string code);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr BloquearSAT(int session, string code);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr CancelarUltimaVenda(int session, string code, string accessKey, byte[] cancellationXml);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr ComunicarCertificadoICPBRASIL(int session, string code, string certificate);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr ConfigurarInterfaceDeRede(int session, string code, byte[] networkXml);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr ConsultarNumeroSessao(int session, string code, int sessionToLookUp);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr ConsultarStatusOperacional(int session, string code);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr DesbloquearSAT(int session, string code);
    // The reply of the last sale or cancellation, unchanged, after a crash or a time-out.
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr ConsultarUltimaSessaoFiscal(int session, string code);
    // The sale and the other XML documents go as UTF-8 bytes with a terminating zero.
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr EnviarDadosVenda(int session, string code, byte[] saleXml);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr ExtrairLogs(int session, string code);
    // The block is the caller's: release it with ReleaseBlock.
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr GetPortaSAT(string serialNumber, int session, string code);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr TesteFimAFim(int session, string code, byte[] saleXml);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr TrocarCodigoDeAtivacao(int session, string code, int option, string newCode, string confirmation);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern IntPtr CodigoErro(byte[] record);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int CloseSerial();
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int GeraNumeroSessao();
    [DllImport(Library, CallingConvention = Convention)]
    public static extern void ConfiguraTimeout(int milliseconds);
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern void ArquivoLog(string logFile);
    [DllImport(Library, CallingConvention = Convention)]
    public static extern IntPtr Base64ToAscii();
    [DllImport(Library, CallingConvention = Convention, CharSet = Ansi)]
    public static extern IntPtr GetMapaPortasSAT(string code);

#if WINDOWS
    [DllImport("kernel32.dll")]
    static extern IntPtr GlobalFree(IntPtr block);
    public static void ReleaseBlock(IntPtr block) { if (block != IntPtr.Zero) GlobalFree(block); }
#else
    [DllImport("libc", EntryPoint = "free")]
    static extern void Free(IntPtr block);
    public static void ReleaseBlock(IntPtr block) { if (block != IntPtr.Zero) Free(block); }
#endif

    // The bytes of a zero-terminated text in the library's memory.
    public static byte[] Bytes(IntPtr text)
    {
        if (text == IntPtr.Zero) return new byte[0];
        int length = 0;
        while (Marshal.ReadByte(text, length) != 0) length++;
        byte[] bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return bytes;
    }

    // A response text or message: Windows-1252.  (Encoding.GetEncoding(1252) does
    // the same where the code page is installed: .NET with CodePagesEncodingProvider,
    // mono with its I18N assemblies.)
    public static string Text(IntPtr text) { return Decode1252(Bytes(text)); }

    static readonly char[] High = (
        "\u20AC\uFFFD\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\uFFFD\u017D\uFFFD" +
        "\uFFFD\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\uFFFD\u017E\u0178").ToCharArray();

    public static string Decode1252(byte[] bytes)
    {
        var text = new StringBuilder(bytes.Length);
        foreach (byte b in bytes) text.Append(b >= 0x80 && b < 0xA0 ? High[b - 0x80] : (char)b);
        return text.ToString();
    }

    // A document for the library: its bytes and the terminating zero.
    public static byte[] Document(byte[] utf8)
    {
        byte[] terminated = new byte[utf8.Length + 1];
        Array.Copy(utf8, terminated, utf8.Length);
        return terminated;
    }

    // CodigoErro's record: a 32-bit code, then an 800-byte text.
    public static int LastError(out string text)
    {
        byte[] record = new byte[ErrorRecordSize];
        CodigoErro(record);
        int length = 0;
        while (4 + length < record.Length && record[4 + length] != 0) length++;
        byte[] message = new byte[length];
        Array.Copy(record, 4, message, 0, length);
        text = Decode1252(message);
        return BitConverter.ToInt32(record, 0);
    }
}
