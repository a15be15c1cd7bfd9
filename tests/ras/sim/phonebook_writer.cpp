// Child process of the file tests: a program changing the phonebook over and
// over, to be killed at any moment.
//
//   kes_phonebook_writer <phonebook file> <entry>
//
// Sets the dial parameters of <entry> again and again, each time with
// another saved password ("secret-<n>"), the way the program does when the
// user dials with a new password. Prints "writing" once the first change is
// on disk and goes on until it is killed; exits 3 when a change fails.
#include <QString>
#include <cstdio>

#include "ras/sim/Phonebook.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: kes_phonebook_writer <phonebook> <entry>\n", stderr);
    return 2;
  }
  kes::ras::Phonebook book(QString::fromLocal8Bit(argv[1]),
                           kes::ras::Phonebook::WhenMissing::Empty);
  const QString entry = QString::fromLocal8Bit(argv[2]);
  for (unsigned n = 0;; ++n) {
    if (const DWORD rc = book.SetDialParams(entry, QStringLiteral("user"),
                                            QStringLiteral("secret-%1").arg(n), true)) {
      std::fprintf(stderr, "error %lu: %s\n", static_cast<unsigned long>(rc),
                   kes::ras::PhonebookWriteProblem(book.Path()).toLocal8Bit().constData());
      return 3;
    }
    if (n == 0) {
      std::puts("writing");
      std::fflush(stdout);
    }
  }
}
