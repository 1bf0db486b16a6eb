// SPDX-License-Identifier: MIT
// A sale from a .NET POS program: status, sale, the signed CF-e saved.
//
//   sale.exe [--port N] SALE_XML      (mono sale.exe ... on Linux)
//
// The SAT on COMN; without --port, on the port PortaSAT names in sattavio.ini
// (the current folder) or TORVEX_PORTA, else on the one the library finds by the
// SAT's USB identity.  The code from TORVEX_CODE, 12345678 when unset.
// EsperaAntesDoEnvio=0 in that sattavio.ini drops the library's 100 ms wait for
// a quiet line before each request.
using System;
using System.IO;
using System.Text;

public static class Sale
{
    public static int Main(string[] args)
    {
        int port = 0;
        if (args.Length == 3 && args[0] == "--port" && int.TryParse(args[1], out port) && port > 0)
            args = new string[] { args[2] };
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: sale.exe [--port N] SALE_XML");
            return 64;
        }
        string code = Environment.GetEnvironmentVariable("TORVEX_CODE");
        if (string.IsNullOrEmpty(code)) code = "12345678";
        Console.OutputEncoding = new UTF8Encoding(false);

        if (port > 0) Torvex.AbreSerialSAT(port, 0, 0, 0, 0);

        // Copy each response (Torvex.Text) before the next call: the buffer is shared.
        string[] status = Torvex.Text(Torvex.ConsultarStatusOperacional(Torvex.GeraNumeroSessao(), code)).Split('|');
        if (status.Length < 2 || status[1].Length != 5)
        {
            Console.WriteLine("no answer from the SAT: " + string.Join("|", status));
            return 2;
        }
        Console.WriteLine("ConsultarStatusOperacional: {0} {1}, serial number {2}", status[1], status[2],
                          status.Length > 5 ? status[5] : "?");

        byte[] saleXml = Torvex.Document(File.ReadAllBytes(args[0]));
        string[] sale = Torvex.Text(Torvex.EnviarDadosVenda(Torvex.GeraNumeroSessao(), code, saleXml)).Split('|');
        string errorText;
        int errorCode = Torvex.LastError(out errorText);
        Console.WriteLine("EnviarDadosVenda: {0} {1}", sale.Length > 1 ? sale[1] : "", sale.Length > 3 ? sale[3] : "");
        Console.WriteLine("last error {0}: {1}", errorCode, errorText.Replace("\n", " / "));
        if (sale.Length < 12 || sale[1] != "06000") return 1;
        Console.WriteLine("access key {0}, total {1}", sale[8], sale[9]);

        byte[] cfe = Torvex.Bytes(Torvex.Base64ToAscii());  // UTF-8 XML
        File.WriteAllBytes("cfe.xml", cfe);
        Console.WriteLine("signed CF-e saved to cfe.xml ({0} bytes)", cfe.Length);
        return 0;
    }
}
