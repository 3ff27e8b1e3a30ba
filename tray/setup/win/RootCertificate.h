// The product's root certificate in the machine's ROOT store: copies issued under the
// product's certificate authority go first, then the one of "certs\<file>" is added.
#pragma once

#include "core/text/RcString.h"

// Host name of the product's own VPN certificate authority: the subject (or issuer)
// display name of the certificates that removeMakerCertificates deletes.
extern const char* const kMakerCaName;

// How many deletions one removal makes at most. Some stores report a deletion that
// leaves the certificate in place (Wine's machine ROOT store does): the walk, which
// starts again after each deletion, must still end.
constexpr int kMaxMakerCertificateDeletions = 64;

// Runs removeMakerCertificates (once per process), then adds the first certificate of
// "certs\<fileName>" to the local machine's ROOT store, replacing an existing copy.
// False with `message` set when the file cannot be opened as a certificate store, the
// ROOT store cannot be opened, the file holds no certificate, or the add is refused.
bool installRootCertificate(RcString& message, const char* fileName);

// Deletes from the machine's ROOT store every certificate whose subject display name, or
// else whose issuer display name, is kMakerCaName (names compared cut to 127
// characters); a line "Apagando certificado <subject> emitido por <issuer>" goes to the
// standard output for each. After a deletion the walk starts again from the first
// certificate; a refused deletion goes on with the next. The number of deletions made.
int removeMakerCertificates();

// Tests: stands in for the store's deletion of one certificate (given the certificate
// context, which it frees as the system's deletion does, whether it deletes or not).
// Null restores the system's deletion.
using CertificateDeletion = bool (*)(const void* certificate);
void setCertificateDeletionForTests(CertificateDeletion deletion);
