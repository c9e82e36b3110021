// The link's counters and its verdict in the main window's status bar, one
// line each ("\n" between them); a click asks for the link's details. The text
// changes with nearly every exchange: a new text only repaints the line (its
// size follows the number of lines, never the text, so the status bar is not
// laid out again), the line paints its own background (nothing beneath it is
// painted again), and it is put together from kept drawings of its captions
// and of each figure, so a new count draws no text.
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

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    const QPixmap &piece(const QString &text);

    QString m_text;
    QHash<QString, QPixmap> m_pieces;
    int m_gapWidth = -1;
    int m_lines = 1; // the most lines the text has had
};

} // namespace qvd
