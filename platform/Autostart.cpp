// The per-user Run key, backed by XDG autostart entries: a value is a
// .desktop file whose Exec line starts the value's data with the session.

#include "platform/Autostart_p.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringView>
#include <optional>

#include "platform/Files.h"
#include "platform/RegistryHive_p.h"

namespace kes::registry::detail {

namespace {

constexpr qint64 kMaxDesktopFileBytes = 64 * 1024;

// The registry folds ASCII letters only, as SQLite's NOCASE does.
bool EqualsNoCase(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The Run key: values are XDG autostart entries.

bool IsRunKeyPath(HKEY root, const QString& path) {
  // `path` comes resolved: no backslash before or after it.
  static const QString runKey =
      kes::registry::kRunKey.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
  return root == HKEY_CURRENT_USER && EqualsNoCase(path, runKey);
}

namespace {

// A value name becomes a file name: nothing that could leave the folder or
// make an odd file name.
bool SafeAutostartName(const QString& name) {
  if (name.isEmpty() || name == QLatin1StringView(".") || name == QLatin1StringView(".."))
    return false;
  for (QChar c : name)
    if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return name.toUtf8().size() <= 200;
}

QString AutostartFile(const QString& name) {
  return kes::registry::AutostartDir() + u'/' + name + QStringLiteral(".desktop");
}

// Escapes of the desktop entry string type.
QString EscapeDesktopString(const QString& s) {
  QString out;
  for (QChar c : s) {
    switch (c.unicode()) {
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      default:
        out += c;
    }
  }
  return out;
}

QString UnescapeDesktopString(QStringView s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != u'\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const QChar n = s[++i];
    switch (n.unicode()) {
      case 's':
        out += u' ';
        break;
      case 'n':
        out += u'\n';
        break;
      case 't':
        out += u'\t';
        break;
      case 'r':
        out += u'\r';
        break;
      case '\\':
        out += u'\\';
        break;
      default:
        out += u'\\';
        out += n;  // not ours to judge; the Exec rules may use it
    }
  }
  return out;
}

// One program path as an Exec argument: quoted when it holds a reserved
// character, with '%' doubled so that it is not taken for a field code.
QString QuoteExecArgument(const QString& path) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool quote = path.isEmpty();
  for (QChar c : path) quote = quote || reserved.contains(c);
  QString out;
  if (quote) out += u'"';
  for (QChar c : path) {
    if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) out += u'\\';
    out += c;
    if (c == u'%') out += u'%';
  }
  if (quote) out += u'"';
  return out;
}

// Splits an Exec value (already string-unescaped) into its arguments;
// nullopt when the quoting is broken.
std::optional<QStringList> SplitExec(QStringView exec) {
  QStringList args;
  QString cur;
  bool inArg = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (c == u' ' || c == u'\t' || c == u'\n') {
      if (inArg) args << cur;
      cur.clear();
      inArg = false;
    } else if (c == u'"') {
      inArg = true;
      for (++i;; ++i) {
        if (i >= exec.size()) return std::nullopt;
        const QChar q = exec[i];
        if (q == u'"') break;
        if (q == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1]))
          cur += exec[++i];
        else
          cur += q;
      }
    } else if (c == u'\'') {
      // Not in the desktop entry rules, but shells and some launchers take it.
      inArg = true;
      const qsizetype end = exec.indexOf(u'\'', i + 1);
      if (end < 0) return std::nullopt;
      cur += exec.mid(i + 1, end - i - 1);
      i = end;
    } else {
      inArg = true;
      cur += c;
    }
  }
  if (inArg) args << cur;
  return args;
}

QString UndoublePercent(QString s) {
  return s.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QByteArray DesktopEntry(const QString& name, const QString& program) {
  QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
  text += QStringLiteral("Name=") + EscapeDesktopString(name) + u'\n';
  text += QStringLiteral("Exec=") + EscapeDesktopString(QuoteExecArgument(program)) + u'\n';
  text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}

// What an entry's [Desktop Entry] group says, as far as we use it.
struct AutostartEntry {
  // Hidden=true makes the entry count as deleted; the switch some desktops
  // offer writes X-GNOME-Autostart-enabled=false. Either way the session
  // does not start it, so it is not listed as starting.
  bool enabled = true;
  std::optional<QString> command;  // none: no Exec line, or not readable
};

// Booleans as desktops read them; anything else is neither.
bool IsDesktopTrue(QStringView value) {
  return value == u"true" || value == u"1";
}
bool IsDesktopFalse(QStringView value) {
  return value == u"false" || value == u"0";
}

// nullopt when there is no entry by that name.
std::optional<AutostartEntry> LoadAutostart(const QString& name) {
  if (!SafeAutostartName(name)) return std::nullopt;
  struct stat st;
  if (::stat(QFile::encodeName(AutostartFile(name)).constData(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  AutostartEntry entry;
  QFile f(AutostartFile(name));
  // There, but we cannot look inside: taken as it stands.
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxDesktopFileBytes) return entry;
  const QString text = QString::fromUtf8(f.read(kMaxDesktopFileBytes));
  bool inMain = false;
  bool hidden = false, switchedOff = false;
  for (QStringView line : QStringView(text).split(u'\n')) {
    line = line.trimmed();
    if (line.startsWith(u'[')) {
      inMain = line == u"[Desktop Entry]";
      continue;
    }
    if (!inMain || line.startsWith(u'#')) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QStringView key = line.left(eq).trimmed();
    const QStringView value = line.mid(eq + 1).trimmed();
    // A key given twice, which the format does not allow: for the switches
    // the last one counts, as desktops read them. Readers differ on Exec
    // (some session starters keep the first and warn, other readers take the
    // last); we keep the first.
    if (key == u"Hidden") {
      hidden = IsDesktopTrue(value);
    } else if (key == u"X-GNOME-Autostart-enabled") {
      switchedOff = IsDesktopFalse(value);
    } else if (key == u"Exec" && !entry.command) {
      const QString exec = UnescapeDesktopString(value);
      const auto args = SplitExec(exec);
      // Someone else's entry with arguments: the command line as it stands,
      // like a Run value holding a program with its parameters.
      entry.command = args && args->size() == 1 ? UndoublePercent(args->first()) : exec;
    }
  }
  entry.enabled = !hidden && !switchedOff;
  return entry;
}

}  // namespace

bool AutostartExists(const QString& name) {
  const auto entry = LoadAutostart(name);
  return entry && entry->enabled;
}

std::optional<QString> ReadAutostart(const QString& name) {
  const auto entry = LoadAutostart(name);
  if (!entry || !entry->enabled) return std::nullopt;
  return entry->command;
}

QStringList AutostartNames() {
  QStringList names;
  const QStringList files =
      QDir(kes::registry::AutostartDir())
          .entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const auto& f : files)
    if (AutostartExists(f.chopped(8))) names << f.chopped(8);
  return names;
}

bool WriteAutostart(const QString& name, const QByteArray& program) {
  // Private like every file of ours: the session reads it as the same user.
  return SafeAutostartName(name) && !program.contains('\0') &&
         kes::files::EnsureDir(kes::registry::AutostartDir()) &&
         kes::files::WriteWhole(AutostartFile(name), DesktopEntry(name, QString::fromUtf8(program)),
                                0600)
             .Ok();
}

bool DeleteAutostart(const QString& name) {
  return SafeAutostartName(name) &&
         ::unlink(QFile::encodeName(AutostartFile(name)).constData()) == 0;
}

}  // namespace kes::registry::detail

using namespace kes::registry::detail;

namespace kes::registry {

QString AutostartDir() {
  KES_LOCK;
  if (S().autostartDir) return *S().autostartDir;
  return ConfigHome() + QStringLiteral("/autostart");
}

void SetAutostartDir(const QString& dir) {
  KES_LOCK;
  S().autostartDir.reset();
  if (!dir.isEmpty()) S().autostartDir = dir;
}

}  // namespace kes::registry
