/*
 * Binds the entry-properties call on first use and keeps the pointer for later calls. The first
 * RasGetEntryProperties loads the service library (the override path, else the default beside the
 * program) and resolves the name with "A" appended. Failing that, it loads the helper library and
 * resolves the bare name. SetLibraries and Reset clear the cached pointer, so the next call binds
 * again and reads the override paths then.
 */
#include "dialing/Rasext.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <memory>

#include "platform/Exceptions.h"

namespace {

using EntryPropertiesFunc = DWORD (*)(const char*, RASENTRY*);

const char kFunctionName[] = "RasGetEntryProperties";

QString serviceLibrary;
QString helperLibrary;
// Null until the first call binds it.
EntryPropertiesFunc bound = nullptr;

// The service lives in its own library beside the program.
QString DefaultServiceLibrary() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libkes_ras.so"));
}
QString DefaultHelperLibrary() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("librnaph.so"));
}

EntryPropertiesFunc Bind() {
  // Loaded for the life of the process: the pointer must stay valid.
  auto* service = new QLibrary(serviceLibrary.isEmpty() ? DefaultServiceLibrary() : serviceLibrary);
  if (!service->load()) {
    delete service;
    throw Exception(QStringLiteral("Error opening rasapi.dll"));
  }
  // Gives "RasGetEntryPropertiesA", the name looked up in the service library.
  const QByteArray withA = QByteArray(kFunctionName) + 'A';
  if (auto f = reinterpret_cast<EntryPropertiesFunc>(service->resolve(withA.constData()))) return f;

  auto* helper = new QLibrary(helperLibrary.isEmpty() ? DefaultHelperLibrary() : helperLibrary);
  if (!helper->load()) {
    delete helper;
    throw Exception(QStringLiteral("Error opening rnaph.dll"));
  }
  if (auto f = reinterpret_cast<EntryPropertiesFunc>(helper->resolve(kFunctionName))) return f;
  throw Exception(QStringLiteral("Function %1 not found!").arg(QLatin1String(kFunctionName)));
}

}  // namespace

DWORD RasGetEntryProperties(const QString& entryName, RASENTRY& entry) {
  if (!bound) bound = Bind();
  // Cleared before each call, so fields the service leaves unset read as zero and not as the
  // previous entry's values.
  entry = RASENTRY{};
  return bound(entryName.toUtf8().constData(), &entry);
}

namespace kes::rasext {
// An empty path stands for the default file beside the program.
void SetLibraries(const QString& service, const QString& helper) {
  serviceLibrary = service;
  helperLibrary = helper;
  bound = nullptr;
}
void Reset() { SetLibraries({}, {}); }
}  // namespace kes::rasext
