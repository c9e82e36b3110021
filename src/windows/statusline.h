// The link's counters in the main window's status bar. The text changes with
// nearly every exchange: a new text only repaints the line (its size does not
// follow the text, so the status bar is not laid out again), the line paints
// its own background (nothing beneath it is painted again), and it is put
// together from kept drawings of its captions and of each figure, so a new
// count draws no text.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace qvd {

class StatusLine : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    // What separates the counters in the text.
    static inline const QString kGap = QStringLiteral("   ");

    explicit StatusLine(QWidget *parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString &text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    const QPixmap &piece(const QString &text);

    QString m_text;
    QHash<QString, QPixmap> m_pieces;
    int m_gapWidth = -1;
};

} // namespace qvd
