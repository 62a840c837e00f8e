/*
 * Builds the HTML pages, the style sheet and the upload script of a web share as UTF-8 bytes.
 * Every page goes through page(), which wraps a body in the shared head (charset, viewport, colour
 * scheme, no-referrer, optional extra head markup) and links the style sheet at base +
 * "/style.css". Text from outside passes through htmlEscape before it is spliced in. The receive
 * page and uploadScript work together through the element ids "files" and "manifest".
 */
#include "web/web_pages.h"

#include "util/file_type_visuals.h"
#include "util/format_helpers.h"
#include "web/web_rules.h"

namespace tembrix::web_pages {

namespace {

using web_rules::htmlEscape;

// `head` goes in unescaped before the title. Its callers here pass only markup they build
// themselves: the refresh tag and the script tag.
QString page(const QString &base, const QString &title, const QString &body, const QString &head = {})
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<meta name=\"color-scheme\" content=\"light dark\">"
                          "<meta name=\"referrer\" content=\"no-referrer\">") +
           head + QStringLiteral("<title>") + htmlEscape(title) + QStringLiteral(" · Tembrix</title>") +
           QStringLiteral("<link rel=\"stylesheet\" href=\"") + htmlEscape(base) +
           QStringLiteral("/style.css\"></head><body><main>") +
           QStringLiteral("<header><span class=\"logo\">T</span>"
                          "<span class=\"brand\">Tembrix</span></header>") +
           body + QStringLiteral("</main></body></html>\n");
}

QString fingerprintNote(const QString &fingerprint)
{
    // An empty fingerprint leaves the note out entirely.
    if (fingerprint.isEmpty())
        return {};
    return QStringLiteral("<p class=\"note\">Secure connection. The certificate's SHA-256 fingerprint should read "
                          "<code>") +
           htmlEscape(web_rules::fingerprintForDisplay(fingerprint)) + QStringLiteral("</code></p>");
}

QString iconLabel(const QString &name)
{
    // With dot > 0, a name starting with a dot (".profile") or ending in one gets "FILE".
    // Otherwise up to four characters after the last dot are uppercased: "photo.jpeg" gives
    // "JPEG", "a.tar.gz" gives "GZ", "notes.markdown" gives "MARK".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? name.mid(dot + 1).left(4).toUpper() : QString();
    return ext.isEmpty() ? QStringLiteral("FILE") : ext;
}

} // namespace

QByteArray stylesheet()
{
    // Colours are CSS variables, with a dark set under prefers-color-scheme. The .k-* rules colour
    // the icon boxes whose class sharePage builds from fileIconName; any other kind keeps the grey
    // .icon background.
    return QByteArrayLiteral(R"(:root{color-scheme:light dark;--bg:#f6f7fb;--card:#fff;--text:#1b1d23;--muted:#5a5f6d;
--line:#dfe2ea;--accent:#3949ab;--on-accent:#fff;--error:#b3261e}
@media (prefers-color-scheme:dark){:root{--bg:#121318;--card:#1d1f26;--text:#e6e7ee;--muted:#a9adbb;--line:#30333d;
--accent:#9fa8ff;--on-accent:#10133a;--error:#ffb4ab}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
main{max-width:720px;margin:0 auto;padding:16px}
header{display:flex;align-items:center;gap:10px;margin:4px 0 16px}
.logo{display:inline-flex;width:36px;height:36px;border-radius:10px;background:var(--accent);color:var(--on-accent);
align-items:center;justify-content:center;font-weight:700}
.brand{font-weight:650;font-size:1.15rem}
h1{font-size:1.35rem;margin:0 0 12px}
.card{background:var(--card);border:1px solid var(--line);border-radius:14px;padding:8px 0;margin-bottom:16px}
ul.files{list-style:none;margin:0;padding:0}
ul.files li{display:flex;align-items:center;gap:12px;padding:10px 14px;border-top:1px solid var(--line)}
ul.files li:first-child{border-top:0}
.icon{flex:none;width:44px;height:44px;border-radius:10px;display:flex;align-items:center;justify-content:center;
font-size:.68rem;font-weight:700;letter-spacing:.02em;color:#fff;background:#607d8b}
.k-image{background:#2e7d32}.k-movie{background:#c62828}.k-audio_track{background:#6a1b9a}
.k-pdf_document{background:#d84315}.k-text_document{background:#1565c0}.k-archive{background:#795548}
.meta{flex:1;min-width:0}
.name{display:block;overflow-wrap:anywhere;font-weight:550}
.size{color:var(--muted);font-size:.9rem}
a.button,button{display:inline-flex;align-items:center;justify-content:center;min-height:44px;padding:0 18px;
border-radius:22px;border:0;background:var(--accent);color:var(--on-accent);font:inherit;font-weight:600;
text-decoration:none;cursor:pointer}
a.button.small{min-height:36px;padding:0 14px;font-size:.92rem}
a.button:focus-visible,button:focus-visible,input:focus-visible,textarea:focus-visible{outline:3px solid var(--text);
outline-offset:2px}
.actions{display:flex;flex-wrap:wrap;gap:10px;margin:0 0 16px}
form.card{padding:16px}
label{display:block;font-weight:600;margin:0 0 6px}
input[type=file],input[type=password],textarea{width:100%;font:inherit;color:var(--text);background:var(--bg);
border:1px solid var(--line);border-radius:10px;padding:10px;margin:0 0 14px}
textarea{min-height:96px;resize:vertical}
.note{color:var(--muted);font-size:.9rem;overflow-wrap:anywhere}
.notice{border-left:4px solid var(--accent);padding:8px 12px;background:var(--card);border-radius:6px}
.error{color:var(--error);font-weight:600}
code{font-size:.85rem;overflow-wrap:anywhere}
)");
}

QByteArray uploadScript()
{
    // Writes JSON with each chosen file's name and size into the hidden manifest field, on every
    // change of the file input and again on submit, so the value matches the files actually sent.
    // Without both elements it does nothing.
    return QByteArrayLiteral(R"(document.addEventListener('DOMContentLoaded', function () {
  var input = document.getElementById('files');
  var manifest = document.getElementById('manifest');
  if (!input || !manifest) return;
  function list() {
    var files = [];
    for (var i = 0; i < input.files.length; i++)
      files.push({name: input.files[i].name, size: input.files[i].size});
    manifest.value = JSON.stringify({files: files});
  }
  input.addEventListener('change', list);
  input.form.addEventListener('submit', list);
});
)");
}

QByteArray sharePage(const QString &base, const QList<SharedItem> &files, const QString &fingerprint)
{
    // total sums every listed size for the "Download all" button. Each row links its file as base
    // + "/f/" + its id, with the name escaped both as text and in the aria-label.
    qint64 total = 0;
    QString rows;
    for (const SharedItem &f : files) {
        total += f.size;
        const QString href = base + QStringLiteral("/f/") + f.id;
        rows += QStringLiteral("<li><span class=\"icon k-") + fileIconName(fileIconFor(f.name, f.mimeType)) +
                QStringLiteral("\" aria-hidden=\"true\">") + htmlEscape(iconLabel(f.name)) +
                QStringLiteral("</span><span class=\"meta\"><span class=\"name\">") + htmlEscape(f.name) +
                QStringLiteral("</span><span class=\"size\">") + htmlEscape(formatFileSize(f.size)) +
                QStringLiteral("</span></span><a class=\"button small\" download href=\"") + htmlEscape(href) +
                QStringLiteral("\" aria-label=\"Download ") + htmlEscape(f.name) +
                QStringLiteral("\">Download</a></li>");
    }
    QString body =
        QStringLiteral("<h1>%1 shared with you</h1>")
            .arg(files.size() == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files.size()));
    // The zip link appears only when there are two or more files.
    if (files.size() > 1) {
        body += QStringLiteral("<div class=\"actions\"><a class=\"button\" download href=\"") +
                htmlEscape(base + QStringLiteral("/all.zip")) + QStringLiteral("\">Download all (") +
                htmlEscape(formatFileSize(total)) + QStringLiteral(", zip)</a></div>");
    }
    body += QStringLiteral("<div class=\"card\"><ul class=\"files\">") + rows + QStringLiteral("</ul></div>");
    body += fingerprintNote(fingerprint);
    return page(base, QStringLiteral("Shared files"), body).toUtf8();
}

QByteArray receivePage(const QString &base, const QString &csrfToken, const QString &notice, const QString &fingerprint)
{
    QString body = QStringLiteral("<h1>Send to this device</h1>");
    // A non-empty notice appears in a status region above the form; it carries results and the
    // request to choose something first.
    if (!notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\" role=\"status\">") + htmlEscape(notice) + QStringLiteral("</p>");
    // The hidden csrf field comes first in the form, since the upload handler reads the token only
    // from the body's first part.
    body +=
        QStringLiteral("<form class=\"card\" method=\"post\" enctype=\"multipart/form-data\" action=\"") +
        htmlEscape(base + QStringLiteral("/upload")) + QStringLiteral("\">") +
        QStringLiteral("<input type=\"hidden\" name=\"csrf\" value=\"") + htmlEscape(csrfToken) +
        QStringLiteral("\">") +
        // The fields stand before the files: this device reads them first.
        QStringLiteral("<input type=\"hidden\" id=\"manifest\" name=\"manifest\" value=\"\">"
                       "<label for=\"message\">Message</label>"
                       "<textarea id=\"message\" name=\"message\" maxlength=\"10000\" "
                       "placeholder=\"Type a message (optional)\"></textarea>"
                       "<label for=\"files\">Files</label><input id=\"files\" type=\"file\" name=\"files\" multiple>"
                       "<button type=\"submit\">Send</button></form>");
    body += QStringLiteral("<p class=\"note\">The other device's user decides whether to accept what you send.</p>");
    body += fingerprintNote(fingerprint);
    // The script is loaded from the share's own path and deferred, so it runs after the form
    // exists and needs no inline code.
    return page(base, QStringLiteral("Send files"), body,
                QStringLiteral("<script src=\"") + htmlEscape(base + QStringLiteral("/upload.js")) +
                    QStringLiteral("\" defer></script>"))
        .toUtf8();
}

QByteArray pinPage(const QString &base, const QString &error)
{
    QString body = QStringLiteral("<h1>Enter the PIN</h1>");
    // A non-empty error is shown as an alert above the form.
    if (!error.isEmpty())
        body += QStringLiteral("<p class=\"error\" role=\"alert\">") + htmlEscape(error) + QStringLiteral("</p>");
    // The form posts URL-encoded to base + "/pin"; maxlength limits the field to 64 characters.
    body += QStringLiteral("<form class=\"card\" method=\"post\" action=\"") +
            htmlEscape(base + QStringLiteral("/pin")) +
            QStringLiteral("\"><label for=\"pin\">PIN shown on the other device</label>"
                           "<input id=\"pin\" type=\"password\" name=\"pin\" autocomplete=\"off\" maxlength=\"64\" "
                           "autofocus><button type=\"submit\">Continue</button></form>");
    return page(base, QStringLiteral("PIN"), body).toUtf8();
}

QByteArray waitingPage(const QString &base)
{
    const QString body = QStringLiteral("<h1>Waiting to be let in</h1><p class=\"notice\" role=\"status\">The other "
                                        "device's user is asked to let this browser in. This page reloads by "
                                        "itself.</p>");
    // The refresh tag reloads every 2 seconds, so the first reload after this browser is let in
    // gets its session.
    return page(base, QStringLiteral("Waiting"), body, QStringLiteral("<meta http-equiv=\"refresh\" content=\"2\">"))
        .toUtf8();
}

QByteArray messagePage(const QString &base, const QString &title, const QString &text)
{
    // Title and text are escaped, and the Back button leads to base + "/".
    const QString body = QStringLiteral("<h1>") + htmlEscape(title) + QStringLiteral("</h1><p class=\"notice\">") +
                         htmlEscape(text) + QStringLiteral("</p><p><a class=\"button\" href=\"") +
                         htmlEscape(base + QLatin1Char('/')) + QStringLiteral("\">Back</a></p>");
    return page(base, title, body).toUtf8();
}

} // namespace tembrix::web_pages
