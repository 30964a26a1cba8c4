// The report window: a read-only log, one time-stamped line per report.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

class TfrmProtocol : public QWidget
{
    Q_OBJECT
public:
    TfrmProtocol(const QWidget& mainWindow, int iAccessLevel);
    void Add(const QString& sLine);
    void Clear();
    QStringList Lines() const;

    QPlainTextEdit* Memo1;

private:
    void FormCreate(const QWidget& mainWindow, int iAccessLevel);
};
