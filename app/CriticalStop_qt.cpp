/*
 * Shows the critical-stop box through Qt, after bringing the line ends to LF.
 */
#include "app/CriticalStop.h"

#include <QMessageBox>
#include <QString>

namespace kv {

void ShowCriticalStop(const std::string& caption, const std::string& text) {
    QString body = QString::fromStdString(text);
    // CR LF goes first; otherwise its CR would become a second line break.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), body, QMessageBox::Ok);
    // Keeps text that looks like markup from being rendered as HTML.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace kv
