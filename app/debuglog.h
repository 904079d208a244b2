// The system's diagnostic line: one qDebug() statement whose items are the
// marker, "  ", the qualified name of the writing routine, " ", the source
// line, then the logged values, e.g.
//   VELMOR_LOG << m_strZipPath;
// prints
//   ========================>      KqInstallThread::DownloadFile   57 "/opt/x.zip"
#pragma once

#include <QByteArray>
#include <QDebug>

namespace velmor {
namespace diag {

inline constexpr char kMarker[] = "========================>  ";

// Reduces a compiler's function signature (GCC/Clang __PRETTY_FUNCTION__,
// MSVC __FUNCSIG__ or __FUNCTION__) to "Class::Routine": return type,
// parameter lists, qualifiers and template arguments are dropped, so the
// name reads the same whatever compiler built the program.
QByteArray qualifiedRoutineName(const char *signature);

} // namespace diag
} // namespace velmor

#if defined(_MSC_VER)
#define VELMOR_ROUTINE_SIGNATURE __FUNCTION__
#else
#define VELMOR_ROUTINE_SIGNATURE __PRETTY_FUNCTION__
#endif

#define VELMOR_LOG                                                             \
    qDebug() << velmor::diag::kMarker << "  "                                  \
             << velmor::diag::qualifiedRoutineName(VELMOR_ROUTINE_SIGNATURE)   \
                    .constData()                                               \
             << " " << __LINE__
