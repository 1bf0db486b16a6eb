{ SPDX-License-Identifier: MIT }
{ A sale from a Free Pascal / Delphi POS program: status, sale, the signed CF-e
  saved.

    sale [--port N] LIBRARY SALE_XML

  The SAT on COMN; without --port, on the port PortaSAT names in sattavio.ini
  (the current folder) or TORVEX_PORTA, else on the one the library finds by the
  SAT's USB identity.  The code from TORVEX_CODE, 12345678 when unset.
  EsperaAntesDoEnvio=0 in that sattavio.ini drops the library's 100 ms wait for
  a quiet line before each request. }
program sale;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses
  SysUtils, Classes, torvex;

{ The n-th field (1-based) of a response text. }
function Field(const Response: UTF8String; N: Integer): UTF8String;
var
  rest: UTF8String;
  bar: Integer;
begin
  rest := Response;
  while N > 1 do
  begin
    bar := Pos('|', rest);
    if bar = 0 then
      Exit('');
    Delete(rest, 1, bar);
    Dec(N);
  end;
  bar := Pos('|', rest);
  if bar > 0 then
    Result := Copy(rest, 1, bar - 1)
  else
    Result := rest;
end;

var
  error, code: string;
  response, errorText: UTF8String;
  saleXml, document: RawByteString;
  input, output: TFileStream;
  errorCode, port, first: LongInt;
begin
  port := 0;
  first := 1;
  if (ParamCount = 4) and (ParamStr(1) = '--port') then
  begin
    port := StrToIntDef(ParamStr(2), -1);
    first := 3;
  end;
  if (ParamCount <> first + 1) or (port < 0) then
  begin
    WriteLn(ErrOutput, 'usage: sale [--port N] LIBRARY SALE_XML');
    Halt(64);
  end;
  if not LoadTorvex(ParamStr(first), error) then
  begin
    WriteLn(ErrOutput, error);
    Halt(69);
  end;
  code := GetEnvironmentVariable('TORVEX_CODE');
  if code = '' then
    code := '12345678';

  if port > 0 then
    AbreSerialSAT(port, 0, 0, 0, 0);
  { Copy each response (TorvexTextUtf8) before the next call: the buffer is shared. }
  response := TorvexTextUtf8(ConsultarStatusOperacional(GeraNumeroSessao, PAnsiChar(AnsiString(code))));
  if Length(Field(response, 2)) <> 5 then
  begin
    WriteLn('no answer from the SAT: ', response);
    Halt(2);
  end;
  WriteLn('ConsultarStatusOperacional: ', Field(response, 2), ' ', Field(response, 3),
          ', serial number ', Field(response, 6));

  { The sale's UTF-8 bytes, passed on as they are. }
  input := TFileStream.Create(ParamStr(first + 1), fmOpenRead);
  SetLength(saleXml, input.Size);
  if input.Size > 0 then
    input.ReadBuffer(saleXml[1], input.Size);
  input.Free;
  response := TorvexTextUtf8(EnviarDadosVenda(GeraNumeroSessao, PAnsiChar(AnsiString(code)),
                                              PAnsiChar(saleXml)));
  errorCode := TorvexLastError(errorText);
  WriteLn('EnviarDadosVenda: ', Field(response, 2), ' ', Field(response, 4));
  WriteLn('last error ', errorCode, ': ', StringReplace(errorText, #10, ' / ', [rfReplaceAll]));
  if Field(response, 2) <> '06000' then
    Halt(1);
  WriteLn('access key ', Field(response, 9), ', total ', Field(response, 10));

  document := TorvexText(Base64ToAscii);  { UTF-8 XML }
  output := TFileStream.Create('cfe.xml', fmCreate);
  if Length(document) > 0 then
    output.WriteBuffer(document[1], Length(document));
  output.Free;
  WriteLn('signed CF-e saved to cfe.xml (', Length(document), ' bytes)');
  UnloadTorvex;
end.
