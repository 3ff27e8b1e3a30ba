// The host information commands: the HOSTINFO target of the control protocol, and the
// bare CURRTIME target (which arrives here as the command word "CURRTIME"). Who may send
// which word is decided by the management service's dispatch, not here.
//
//   LIST               STRING_PARAM path, or "\" for the drives  FILE_LIST
//   ABOUT_INFO         -                                        ABOUT_INFO
//   GET_CV_DIR         -                                        STRING_PARAM installation directory
//   GET_OS_VER         -                                        INT_PARAM Windows version code
//   CURRTIME           -                                        INT_PARAM seconds since 1970
//   LIST_CERTIFICATES  -                                        CERT_LIST (certificates with a private key)
//   GET_DASHBOARD_INFO -                                        nothing (empty success)
//   anything else      "Comando inválido"
// Words are compared exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/RcString.h"

class ParamSerializer;
class HostInfoSource;

extern const char* const kTextHostBadParams;      // "Parâmetros inválidos"
extern const char* const kTextHostBadDirectory;   // "Diretório inválido ou inexistente"
extern const char* const kTextHostCertStore;      // "Erro ao abrir certificados"
extern const char* const kTextHostBadCommand;     // "Comando inválido"
extern const char* const kTextHostUnknownOs;      // "Desconhecido"
extern const char* const kTextHostReplyFailed;    // "Erro ao escrever a resposta"

// Longest directory path LIST accepts: the path, "\*" and the terminator fit in the
// system's 260-character path limit. A longer path is refused as a directory that cannot
// be opened.
constexpr size_t kMaxListPathLength = 257;

// The name of a Windows version code: 1 "Linux", 2 "Windows 95" ... 14 "Windows 2012";
// any other code "Desconhecido".
const char* windowsVersionName(int code);
// "x86" for processor code 1, "x64" for 2, else "unknown".
const char* platformName(int cpuCode);
// A certificate time as local "%04d-%02d-%02d %02d:%02d:%02d", or "AAAA-MM-DD HH:MM:SS"
// when it cannot be converted.
RcString certificateTimeText(int64_t secondsSince1970);

// Runs one command word against the source. The serializer holds the request body and
// takes the reply record. False with the error text.
bool hostInfoCommand(HostInfoSource& source, const char* word, ParamSerializer* serializer,
                     RcString& errorText);
