package dev.velmorrow.quilora;

/** The status line: the latest notice, and the redraw that shows it before a slow step. */
final class Status {
    private final Runnable redraw;
    private String notice = "";

    Status(Runnable redraw) {
        this.redraw = redraw;
    }

    /** The latest notice ("" for none). */
    String notice() {
        return notice;
    }

    /** Reports progress or an outcome; the next redraw shows it. */
    void set(String notice) {
        this.notice = notice;
    }

    /** {@link #set}, then the screen's texts are recomposed at once. */
    void show(String notice) {
        set(notice);
        redraw.run();
    }
}
