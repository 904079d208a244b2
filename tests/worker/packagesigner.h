// The publisher's signing tool (tools/packagesign/velmor-package-sign.sh)
// done in this process with OpenSSL, for builds that cannot run the tool
// (Windows under Wine). Same commands, same output.
#pragma once

#include <QByteArray>
#include <QStringList>

// "keygen KEYFILE", "pubkey KEYFILE", "sign KEYFILE PACKAGE", "hash PACKAGE":
// what the tool prints, trimmed; empty on any failure.
QByteArray packageSignInProcess(const QStringList &arguments);
