// What the worker's steps share about the install transaction: making one
// for the install directory (its diagnostics go to the worker's log), and
// the failure message when the transaction itself cannot go on.
#pragma once

#include <QString>

#include <memory>

namespace velmor {
namespace extraction {
class InstallTransaction;
}

namespace worker {

// Null when the install directory cannot be opened.
std::unique_ptr<extraction::InstallTransaction> createInstallTransaction(const QString &installPath);

// {"code": -1, "message": <files could not be installed>, "error": "<what>：<path>"}
QString transactionFailure(const QString &what, const QString &installPath);

} // namespace worker
} // namespace velmor
