#pragma once
// The outputs a listing offered and what it logged, for the tests of the
// ALSA listing.
#include "audio/AlsaPlayback.h"

#include <QStringList>
#include <QVector>
#include <algorithm>
#include <functional>
#include <string>

struct OutputListing {
    QVector<krm::platform::ListedPcm> pcms;
    QStringList log;

    const krm::platform::ListedPcm* find(const QString& name) const
    {
        for (const krm::platform::ListedPcm& pcm : pcms) {
            if (pcm.name == name)
                return &pcm;
        }
        return nullptr;
    }
    bool says(const QString& text) const
    {
        return std::any_of(log.begin(), log.end(), [&](const QString& line) { return line.contains(text); });
    }
    QStringList names() const
    {
        QStringList out;
        for (const krm::platform::ListedPcm& pcm : pcms)
            out << pcm.name;
        return out;
    }
    // For a failure's trace: the PCMs offered, checked or not, and the log.
    // PCMs whose names start with one of `quiet` are only counted, and the
    // log's lines that quote them left out.
    std::string all(const QStringList& quiet = {}) const
    {
        const auto any = [&](const std::function<bool(const QString&)>& test) {
            return std::any_of(quiet.begin(), quiet.end(), test);
        };
        QStringList names;
        int counted = 0;
        for (const krm::platform::ListedPcm& pcm : pcms) {
            if (any([&](const QString& prefix) { return pcm.name.startsWith(prefix); }))
                ++counted;
            else
                names << pcm.name + (pcm.checked ? " (checked)" : " (unchecked)");
        }
        if (counted > 0)
            names << QString("and %1 more").arg(counted);
        QStringList lines;
        for (const QString& line : log) {
            if (!any([&](const QString& prefix) { return line.contains('"' + prefix); }))
                lines << line;
        }
        return ("listed: " + names.join(", ") + "\nlog:\n" + lines.join("\n")).toStdString();
    }
};
