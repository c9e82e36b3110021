// Paints a control from the renderings it had before. The display group's
// boxes turn silver and back with every automatic status read, five times a
// second; rendering their 96-pixel figures and their mode boxes anew each
// time is most of what the window costs while it polls. A box that looks as
// it looked before is painted from that rendering instead.
#pragma once

#include <QFont>
#include <QObject>
#include <QRgb>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVarLengthArray>
#include <QWidget>
#include <vector>

namespace qvd {

// Bound of Qt's application-wide pixmap cache, in KiB, for a program that shows
// the main window: none. The style keeps a mode box's arrow under the box's
// palette, and every palette change makes a new one, so with every status
// read the cache gains arrows it never finds again. Bounded, it still kept
// growing: the painted soak grew by the same 0.7 KiB/s with 16 and with 64 KiB,
// and not at all with none. An arrow is drawn anew instead, only when a box's
// look is new: RenderCache paints the looks it has seen. The cache is the
// application's: the program sets it at start (src/app), as do the benchmarks
// that run the window the program's way; the window leaves it alone, so
// building one (a test, a tool) changes nothing else in the process.
constexpr int kProgramPixmapCacheKiB = 0;

class RenderCache : public QObject {
    Q_OBJECT
public:
    // Keeps the renderings of `root` (its child controls included) for its
    // last `looks` different looks. Owned by `root`.
    static RenderCache *install(QWidget *root, int looks = 4);

    // Off: every paint renders anew (the kept renderings stay).
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Renderings made, and paints served from one.
    int renders() const { return m_renders; }
    int reused() const { return m_reused; }
    // A look painted as usual whose rendering is still to be kept.
    bool keepPending() const { return m_keepQueued; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int kRoleCount = 14;
    // Everything that decides how the control is drawn.
    struct Look {
        QSize size;
        qreal pixelRatio = 1;
        const void *style = nullptr;
        QFont font;
        bool enabled = false;
        bool active = false;
        bool hovered = false;
        QVarLengthArray<QRgb, 2 * kRoleCount> colours; // of the colour group drawn in
        QVarLengthArray<QString, 2> texts;
        QVarLengthArray<int, 2> positions; // cursor positions, item indexes
        bool operator==(const Look &other) const = default;
    };
    struct Kept {
        Look look;
        QPixmap pixmap;
    };

    RenderCache(QWidget *root, int looks);
    // Its look now, or false while it is being worked (focus, a mouse button
    // held on it, an open list) or not shown.
    bool currentLook(Look &look) const;
    const Kept *find(const Look &look) const;
    void keepRendering();

    QWidget *m_root;
    std::vector<QPointer<QWidget>> m_parts; // root first, then its child controls
    std::vector<Kept> m_kept;               // the newest first
    int m_looks;
    bool m_enabled = true;
    bool m_rendering = false;
    bool m_keepQueued = false;
    int m_renders = 0;
    int m_reused = 0;
};

} // namespace qvd
