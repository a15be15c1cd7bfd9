#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

#include "platform/kes_platform_export.h"

// Base of every exception the program raises on purpose. The message is what
// the application's default error display shows, so it is kept as the user
// should read it.
class KES_PLATFORM_EXPORT Exception : public std::exception {
 public:
  explicit Exception(const QString& message);
  ~Exception() override;
  const QString& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString message_;
  QByteArray utf8_;
};
