#include "platform/settings/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cerrno>
#include <cstdlib>

#include "platform/errors/Errors.h"

namespace kv {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The QSettings key of a value: the section's backslashes become group
// separators. QSettings would read a backslash in a key as a separator too, but
// saying it here keeps the nesting independent of that detail.
QString StoreKey(const std::string& section, const std::string& key) {
    QString group = Q(section);
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return group.isEmpty() ? Q(key) : group + QLatin1Char('/') + Q(key);
}

std::string ValueText(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    }
    return value.toString().toStdString();
}

}  // namespace

std::string SettingsFilePath(const std::string& application) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    QString folder = (xdg != nullptr && *xdg != '\0')
                         ? QString::fromLocal8Bit(xdg)
                         : QDir::homePath() + QStringLiteral("/.config");
    return (folder + QLatin1Char('/') + Q(application) + QStringLiteral(".conf")).toStdString();
}

std::string StoreValuePlace(const std::string& application, const std::string& section,
                            const std::string& key, WordCase wordCase) {
    const std::string word = wordCase == WordCase::SentenceStart ? "Ключ " : "ключом ";
    return word + key + " раздела [" + section + "] в файле " + SettingsFilePath(application);
}

std::optional<std::string> ReadStoreValue(const std::string& file, const std::string& section,
                                          const std::string& key) {
    QFileInfo info(Q(file));
    if (!info.isFile() || !info.isReadable()) return std::nullopt;
    QSettings settings(Q(file), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return std::nullopt;
    QVariant value = settings.value(StoreKey(section, key));
    if (!value.isValid()) return std::nullopt;
    return ValueText(value);
}

void WriteStoreValue(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value) {
    // The folder of the store (~/.config) may not exist on a fresh account.
    QDir().mkpath(QFileInfo(Q(file)).absolutePath());
    QSettings settings(Q(file), QSettings::IniFormat);
    settings.setValue(StoreKey(section, key), Q(value));
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw RuntimeError(EACCES, "Cannot write the settings file " + file, "QSettings");
    }
}

}  // namespace kv
