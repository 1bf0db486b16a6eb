{ SPDX-License-Identifier: MIT }
{ The 25 exports of the torvex library for Free Pascal and Delphi, loaded at run
  time.  stdcall on Windows (torvex.dll), cdecl on Linux (libtorvex.so).  Texts
  the library returns are PAnsiChar into its own buffers, in Windows-1252: copy
  them (TorvexText) before the next call, and never free them; only the blocks of
  GetPortaSAT and GetMapaPortasSAT are the caller's (TorvexReleaseBlock). }
unit torvex;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

{$IFDEF MSWINDOWS}
  {$DEFINE TORVEX_STDCALL}
{$ENDIF}

const
  TorvexLibraryName = {$IFDEF MSWINDOWS}'torvex.dll'{$ELSE}'libtorvex.so'{$ENDIF};
  TorvexErrorRecordSize = 804;

type
  TAbreSerialSAT = function(Port, Unused1, Unused2, Unused3, Unused4: LongInt): LongInt; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TConsultarSAT = function(Session: LongInt): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TAssociarAssinatura = function(Session: LongInt; Code, CnpjValues, Signature: PAnsiChar): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TAtivarSAT = function(Session, SubCommand: LongInt; Code, Cnpj: PAnsiChar; StateCode: LongInt): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TCodeCommand = function(Session: LongInt; Code: PAnsiChar): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TCancelarUltimaVenda = function(Session: LongInt; Code, AccessKey, CancellationXml: PAnsiChar): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TCodeTextCommand = function(Session: LongInt; Code, Text: PAnsiChar): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TConsultarNumeroSessao = function(Session: LongInt; Code: PAnsiChar; SessionToLookUp: LongInt): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TGetPortaSAT = function(SerialNumber: PAnsiChar; Session: LongInt; Code: PAnsiChar): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TTrocarCodigoDeAtivacao = function(Session: LongInt; Code: PAnsiChar; Option: LongInt; NewCode, Confirmation: PAnsiChar): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TCodigoErro = function(Rec: PAnsiChar): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TIntFunction = function: LongInt; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TConfiguraTimeout = procedure(Milliseconds: LongInt); {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TArquivoLog = procedure(LogFile: PAnsiChar); {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TTextFunction = function: PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TGetMapaPortasSAT = function(Code: PAnsiChar): PAnsiChar; {$IFDEF TORVEX_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};

var
  AbreSerialSAT: TAbreSerialSAT;
  ConsultarSAT: TConsultarSAT;
  AssociarAssinatura: TAssociarAssinatura;
  AtivarSAT: TAtivarSAT;
  AtualizarSoftwareSAT: TCodeCommand;
  BloquearSAT: TCodeCommand;
  CancelarUltimaVenda: TCancelarUltimaVenda;
  ComunicarCertificadoICPBRASIL: TCodeTextCommand;
  ConfigurarInterfaceDeRede: TCodeTextCommand;
  ConsultarNumeroSessao: TConsultarNumeroSessao;
  ConsultarStatusOperacional: TCodeCommand;
  DesbloquearSAT: TCodeCommand;
  { nil with a library of the first release, whose 24 exports lack it }
  ConsultarUltimaSessaoFiscal: TCodeCommand;
  EnviarDadosVenda: TCodeTextCommand;
  ExtrairLogs: TCodeCommand;
  GetPortaSAT: TGetPortaSAT;
  TesteFimAFim: TCodeTextCommand;
  TrocarCodigoDeAtivacao: TTrocarCodigoDeAtivacao;
  CodigoErro: TCodigoErro;
  CloseSerial: TIntFunction;
  GeraNumeroSessao: TIntFunction;
  ConfiguraTimeout: TConfiguraTimeout;
  ArquivoLog: TArquivoLog;
  Base64ToAscii: TTextFunction;
  GetMapaPortasSAT: TGetMapaPortasSAT;

{ Loads the library (a full path is best: never rely on the current directory)
  and resolves its exports; False with the reason in Error when it lacks one of
  the first 24.  ConsultarUltimaSessaoFiscal stays nil when it lacks that one. }
function LoadTorvex(const Path: string; out Error: string): Boolean;
procedure UnloadTorvex;

{ A returned text copied out, still in Windows-1252. }
function TorvexText(Text: PAnsiChar): RawByteString;
{ The same as UTF-8, for a terminal or a UTF-8 file. }
function TorvexTextUtf8(Text: PAnsiChar): UTF8String;
{ CodigoErro's record: the code, and its text as UTF-8. }
function TorvexLastError(out Text: UTF8String): LongInt;
procedure TorvexReleaseBlock(Block: PAnsiChar);

implementation

uses
  {$IFDEF MSWINDOWS}Windows,{$ENDIF} SysUtils, dynlibs;

{$IFNDEF MSWINDOWS}
procedure CFreeBlock(Block: Pointer); cdecl; external 'c' name 'free';
{$ENDIF}

var
  Handle: TLibHandle = NilHandle;

function LoadTorvex(const Path: string; out Error: string): Boolean;

  function Resolve(const Name: string; out Address: Pointer): Boolean;
  begin
    Address := GetProcedureAddress(Handle, Name);
    Result := Address <> nil;
    if not Result then
      Error := Error + ' ' + Name;
  end;

var
  ok: Boolean;
begin
  Error := '';
  Handle := LoadLibrary(Path);
  if Handle = NilHandle then
  begin
    Error := 'cannot load ' + Path;
    Exit(False);
  end;
  ok := Resolve('AbreSerialSAT', @AbreSerialSAT);
  ok := Resolve('ConsultarSAT', @ConsultarSAT) and ok;
  ok := Resolve('AssociarAssinatura', @AssociarAssinatura) and ok;
  ok := Resolve('AtivarSAT', @AtivarSAT) and ok;
  ok := Resolve('AtualizarSoftwareSAT', @AtualizarSoftwareSAT) and ok;
  ok := Resolve('BloquearSAT', @BloquearSAT) and ok;
  ok := Resolve('CancelarUltimaVenda', @CancelarUltimaVenda) and ok;
  ok := Resolve('ComunicarCertificadoICPBRASIL', @ComunicarCertificadoICPBRASIL) and ok;
  ok := Resolve('ConfigurarInterfaceDeRede', @ConfigurarInterfaceDeRede) and ok;
  ok := Resolve('ConsultarNumeroSessao', @ConsultarNumeroSessao) and ok;
  ok := Resolve('ConsultarStatusOperacional', @ConsultarStatusOperacional) and ok;
  ok := Resolve('DesbloquearSAT', @DesbloquearSAT) and ok;
  ok := Resolve('EnviarDadosVenda', @EnviarDadosVenda) and ok;
  ok := Resolve('ExtrairLogs', @ExtrairLogs) and ok;
  ok := Resolve('GetPortaSAT', @GetPortaSAT) and ok;
  ok := Resolve('TesteFimAFim', @TesteFimAFim) and ok;
  ok := Resolve('TrocarCodigoDeAtivacao', @TrocarCodigoDeAtivacao) and ok;
  ok := Resolve('CodigoErro', @CodigoErro) and ok;
  ok := Resolve('CloseSerial', @CloseSerial) and ok;
  ok := Resolve('GeraNumeroSessao', @GeraNumeroSessao) and ok;
  ok := Resolve('ConfiguraTimeout', @ConfiguraTimeout) and ok;
  ok := Resolve('ArquivoLog', @ArquivoLog) and ok;
  ok := Resolve('Base64ToAscii', @Base64ToAscii) and ok;
  ok := Resolve('GetMapaPortasSAT', @GetMapaPortasSAT) and ok;
  ConsultarUltimaSessaoFiscal := TCodeCommand(GetProcedureAddress(Handle, 'ConsultarUltimaSessaoFiscal'));
  if not ok then
  begin
    Error := Path + ' lacks:' + Error;
    UnloadTorvex;
  end;
  Result := ok;
end;

procedure UnloadTorvex;
begin
  if Handle <> NilHandle then
    UnloadLibrary(Handle);
  Handle := NilHandle;
end;

function TorvexText(Text: PAnsiChar): RawByteString;
begin
  if Text = nil then
    Result := ''
  else
    SetString(Result, Text, StrLen(Text));
  SetCodePage(Result, 1252, False);
end;

const
  { Windows-1252's 0x80..0x9F; the rest of the high half is Latin-1. }
  High: array[$80..$9F] of Word = (
    $20AC, $FFFD, $201A, $0192, $201E, $2026, $2020, $2021,
    $02C6, $2030, $0160, $2039, $0152, $FFFD, $017D, $FFFD,
    $FFFD, $2018, $2019, $201C, $201D, $2022, $2013, $2014,
    $02DC, $2122, $0161, $203A, $0153, $FFFD, $017E, $0178);

function TorvexTextUtf8(Text: PAnsiChar): UTF8String;
var
  wide: UnicodeString;
  i: Integer;
  b: Byte;
  bytes: RawByteString;
begin
  bytes := TorvexText(Text);
  SetLength(wide, Length(bytes));
  for i := 1 to Length(bytes) do
  begin
    b := Byte(bytes[i]);
    if (b >= $80) and (b <= $9F) then
      wide[i] := WideChar(High[b])
    else
      wide[i] := WideChar(b);
  end;
  Result := UTF8Encode(wide);
end;

function TorvexLastError(out Text: UTF8String): LongInt;
var
  rec: array[0..TorvexErrorRecordSize] of AnsiChar;
begin
  FillChar(rec, SizeOf(rec), 0);
  CodigoErro(@rec[0]);
  Move(rec[0], Result, 4);
  Text := TorvexTextUtf8(@rec[4]);
end;

procedure TorvexReleaseBlock(Block: PAnsiChar);
begin
  if Block = nil then
    Exit;
  {$IFDEF MSWINDOWS}
  GlobalFree(HGLOBAL(Block));
  {$ELSE}
  { The block comes from the C library's malloc. }
  CFreeBlock(Block);
  {$ENDIF}
end;

end.
