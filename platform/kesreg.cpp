// kesreg: look into and change the registry hives from a shell.
//
//   kesreg [--hklm] dump [key]
//   kesreg [--hklm] get <key> <value>
//   kesreg set <key> <value> dword|sz|expand|binary-hex <data>
//   kesreg delete <key> [<value>]
//
// Same hives as the program (XDG_CONFIG_HOME, KESTRELON_HKLM). Exit status:
// 0 done, 1 key or value not found, 2 bad usage or failure (a hive that is
// there but cannot be read is a failure, never "not found"). Names and texts
// are UTF-8; an argument that is not is refused rather than changed.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "platform/Registry.h"

namespace {

enum Exit { kOk = 0, kNotFound = 1, kError = 2 };

void Out(const QString& s) {
  std::fputs(s.toUtf8().constData(), stdout);
}
void Err(const QString& s) {
  std::fputs((QStringLiteral("kesreg: ") + s + u'\n').toUtf8().constData(), stderr);
}

int Usage() {
  std::fputs(
      "usage: kesreg [--hklm] dump [key]\n"
      "       kesreg [--hklm] get <key> <value>\n"
      "       kesreg set <key> <value> dword|sz|expand|binary-hex <data>\n"
      "       kesreg delete <key> [<value>]\n",
      stderr);
  return kError;
}

// One line per value in a dump, whatever the text holds.
QString Printable(const QString& s) {
  QString out;
  for (QChar c : s) {
    if (c == u'\\')
      out += QStringLiteral("\\\\");
    else if (c == u'\n')
      out += QStringLiteral("\\n");
    else if (c == u'\t')
      out += QStringLiteral("\\t");
    else if (c == u'\r')
      out += QStringLiteral("\\r");
    else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

// "type:data" of a value (throws ERegistryException).
QString Render(const TRegistry& reg, const QString& name, bool forDump) {
  const std::uint32_t type = reg.GetDataTypeRaw(name);
  switch (type) {
    case REG_DWORD:
      return QStringLiteral("dword:%1").arg(reg.ReadInteger(name));
    case REG_SZ:
    case REG_EXPAND_SZ: {
      const QString s = reg.ReadString(name);
      return (type == REG_SZ ? QStringLiteral("sz:") : QStringLiteral("expand:")) +
             (forDump ? Printable(s) : s);
    }
    case REG_BINARY:
      return QStringLiteral("binary:") + QString::fromLatin1(reg.ReadBinaryData(name).toHex());
    default:
      return QStringLiteral("type%1:").arg(type) +
             QString::fromLatin1(reg.ReadBinaryData(name).toHex());
  }
}

void Dump(TRegistry& reg, const QString& path) {
  if (!reg.OpenKeyReadOnly(u'\\' + path)) return;
  Out(u'\\' + path + u'\n');
  QStringList values, keys;
  reg.GetValueNames(values);
  for (const auto& name : values) {
    QString line;
    try {
      line = Render(reg, name, true);
    } catch (const ERegistryException& e) {
      line = QStringLiteral("error:") + e.Message();
    }
    Out(QStringLiteral("  %1 = %2\n")
            .arg(name.isEmpty() ? QStringLiteral("@") : Printable(name), line));
  }
  reg.GetKeyNames(keys);
  for (const auto& key : keys) Dump(reg, path.isEmpty() ? key : path + u'\\' + key);
}

bool ParseDword(const QString& text, int* value) {
  bool ok = false;
  qint64 v = 0;
  if (text.startsWith(QLatin1StringView("0x"), Qt::CaseInsensitive))
    v = qint64(text.mid(2).toULongLong(&ok, 16));
  else
    v = text.toLongLong(&ok, 10);
  if (!ok || v < INT32_MIN || v > qint64(UINT32_MAX)) return false;
  *value = static_cast<int>(static_cast<std::uint32_t>(v));
  return true;
}

bool ParseHex(const QString& text, QByteArray* data) {
  if (text.size() % 2 != 0) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return false;
  }
  *data = QByteArray::fromHex(text.toLatin1());
  return true;
}

// The bytes of an argument as the shell gave them, escaped where they are
// not plain ASCII.
QString Escaped(const QByteArray& raw) {
  QString out;
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f)
      out += QLatin1Char(c);
    else
      out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
  }
  return out;
}

// Arguments are taken as UTF-8. Bytes that are not would each become U+FFFD,
// and two different names the same one.
bool ValidUtf8(const QByteArray& raw) {
  return QString::fromUtf8(raw).toUtf8() == raw;
}

int Run(QStringList args) {
  HKEY root = HKEY_CURRENT_USER;
  if (!args.isEmpty() && args.first() == QLatin1StringView("--hklm")) {
    root = HKEY_LOCAL_MACHINE;
    args.removeFirst();
  }
  if (args.isEmpty()) return Usage();
  const QString command = args.takeFirst();
  TRegistry reg(root);
  // A hive that is there but cannot be read is not an empty one: the report
  // (the handler in main) has said why.
  if (!kes::registry::HiveError(root).isEmpty()) return kError;

  if (command == QLatin1StringView("dump") && args.size() <= 1) {
    const QString path = args.isEmpty() ? QString() : args.first();
    if (!reg.KeyExists(u'\\' + path)) return kNotFound;
    reg.OpenKeyReadOnly(u'\\' + path);
    Dump(reg, reg.CurrentPath());
    return kOk;
  }
  if (command == QLatin1StringView("get") && args.size() == 2) {
    if (!reg.OpenKeyReadOnly(u'\\' + args[0]) || !reg.ValueExists(args[1])) return kNotFound;
    const QString line = Render(reg, args[1], false);
    Out(line.mid(line.indexOf(u':') + 1) + u'\n');
    return kOk;
  }
  if (command == QLatin1StringView("set") && args.size() == 4) {
    const QString& name = args[1];
    const QString& type = args[2];
    const QString& data = args[3];
    int dword = 0;
    QByteArray binary;
    if ((type == QLatin1StringView("dword") && !ParseDword(data, &dword)) ||
        (type == QLatin1StringView("binary-hex") && !ParseHex(data, &binary))) {
      Err(QStringLiteral("bad %1 data: %2").arg(type, data));
      return kError;
    }
    if (!QStringList{QStringLiteral("dword"), QStringLiteral("sz"), QStringLiteral("expand"),
                     QStringLiteral("binary-hex")}
             .contains(type))
      return Usage();
    if (!reg.OpenKey(u'\\' + args[0], true)) {
      Err(QStringLiteral("cannot open or create key %1").arg(args[0]));
      return kError;
    }
    if (type == QLatin1StringView("dword"))
      reg.WriteInteger(name, dword);
    else if (type == QLatin1StringView("sz"))
      reg.WriteString(name, data);
    else if (type == QLatin1StringView("expand"))
      reg.WriteExpandString(name, data);
    else
      reg.WriteBinaryData(name, binary);
    return kOk;
  }
  if (command == QLatin1StringView("delete") && (args.size() == 1 || args.size() == 2)) {
    const QString key = u'\\' + args[0];
    if (args.size() == 1) {
      if (reg.DeleteKey(key)) return kOk;
      return reg.KeyExists(key) ? kError : kNotFound;
    }
    if (!reg.OpenKey(key, false)) return kNotFound;
    if (reg.DeleteValue(args[1])) return kOk;
    return reg.ValueExists(args[1]) ? kError : kNotFound;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  kes::registry::SetDamageHandler([](const kes::registry::DamageReport& r) {
    using kes::registry::StoreProblem;
    if (r.problem == StoreProblem::InUse)
      Err(QStringLiteral("%1 is in use by another program; nothing was changed").arg(r.hiveFile));
    else if (r.problem == StoreProblem::Unreadable)
      Err(QStringLiteral("cannot read %1: %2").arg(r.hiveFile, r.cause));
    else if (r.movedTo.isEmpty())
      Err(QStringLiteral("%1 is not a valid hive; read as empty").arg(r.hiveFile));
    else
      Err(QStringLiteral("%1 was damaged; kept as %2, a new hive was started")
              .arg(r.hiveFile, r.movedTo));
  });
  QStringList args;
  for (int i = 1; i < argc; ++i) {
    const QByteArray raw(argv[i]);
    if (!ValidUtf8(raw)) {
      Err(QStringLiteral("not valid UTF-8, refused: %1").arg(Escaped(raw)));
      return kError;
    }
    args << QString::fromUtf8(raw);
  }
  try {
    return Run(args);
  } catch (const ERegistryException& e) {
    Err(e.Message());
    return kError;
  }
}
