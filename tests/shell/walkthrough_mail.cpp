// Drives the real interface in the real application under a display, a second walk after the
// main one: mail against a Dovecot IMAP server and an aiosmtpd SMTP server of our own on loopback
// ports (its folders, a conversation, an HTML mail with its pictures blocked, a message too large
// to fetch whole, a signature set in the account's settings, a formatted reply with a picture and
// an attachment, a message with accents read, a recipient completed from the addresses written to
// and from a .vcf imported, one sent and checked on the server's side, the inbox exported to an
// .mbox file and imported into a new folder, a second account signed in with OAuth2 through the
// browser at a stand-in provider), saved PDF signatures drawn, placed on a page and deleted, and
// drawings over the slides of a document with its overlay master. Saves a PNG of each screen on
// the way.
//
//   shell_ui_walkthrough_mail <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after 240 s, 77 (skipped) without a display or without the mail servers.

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "filra/pdf_fixture.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail_servers.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

using vx::shell::GuiShell;

// Folder the pictures go to, made absolute by main so that a later change of working directory
// cannot move it. It has to be set before the application runs, because runner copies it into the
// walk.
std::string g_out;
// Path of the temporary home. steps() joins it into the text of its steps (the "/Classeur" folder
// to open, the answer given to the file dialogs), so main fills it before the application starts.
std::string g_home;
// The servers are globals because runner is registered as a plain function and the checks in
// steps() capture nothing, so neither could be handed them otherwise. main creates them before the
// application runs and resets them after; in between they are dereferenced without a null test.
std::unique_ptr<vx::test::DovecotServer> g_imap;
// Its messages() list keeps growing through the run and the checks count on that: one message
// after the reply, two after the plain text mail, and still two after the refused recipient. A new
// step that sends mail must come with new counts and indexes.
std::unique_ptr<vx::test::SmtpServer> g_smtp;
// Created before g_imap, which is given its introspection address. Its stats() are read as text by
// two steps: first to see that no authorization was asked for, later to see that a code was
// exchanged.
std::unique_ptr<vx::test::OauthProvider> g_provider;

// A one-page PDF showing `words`, made in the page, beside the shared helpers.
constexpr const char* kPdfHelpers = R"JS(
const tinyPdf = (words) => {
  const body = 'BT /F1 18 Tf 20 100 Td (' + words + ') Tj ET';
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    '<< /Length ' + body.length + ' >>\nstream\n' + body + '\nendstream', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  let out = '%PDF-1.4\n'; const at = [];
  objs.forEach((o, i) => { at.push(out.length); out += (i + 1) + ' 0 obj\n' + o + '\nendobj\n'; });
  const x = out.length;
  out += 'xref\n0 ' + (objs.length + 1) + '\n0000000000 65535 f \n' + at.map((a) => String(a).padStart(10, '0') + ' 00000 n \n').join('');
  return out + 'trailer\n<< /Size ' + (objs.length + 1) + ' /Root 1 0 R >>\nstartxref\n' + x + '\n%%EOF\n';
};
)JS";

using vx::walk::js_string;
using vx::walk::Step;

// Borrowed pointer to the static walk inside runner, null until runner has built it. shot() and
// the start callback use it without a test, so neither may run earlier.
vx::walk::Walk* g_walk = nullptr;

// Gives back the walk's own result, so a lambda can return it directly as the outcome of its step:
// a picture that could not be saved counts as a failed check.
bool shot(GuiShell& s, const char* file) { return g_walk->shot(s, file); }

// Each step holds a name, a JavaScript expression on the page, JavaScript to run and, for some, a
// C++ function returning bool. The expression of one step looks for what the script of an earlier
// one brings about: click('#mail-add') is followed by a wait for '#mail-account-form'. "true"
// stands where nothing new has to appear. The order is therefore part of the test: the address
// offered for 'yan' comes from the Cc of the reply sent before, and the last steps on slides reuse
// the shapes drawn earlier.
std::vector<Step> steps() {
  // The ports are read from the server objects, not fixed here, so main must have set the servers
  // up before this is called. Both texts serve three times: to fill the first account's form, to
  // check what it holds (SMTP port), and to fill the OAuth2 account's form.
  const std::string imap_port = std::to_string(g_imap->port());
  const std::string smtp_port = std::to_string(g_smtp->port());
  // Ports, password, home path and issuer are joined into the scripts here, once, when the list is
  // built; a later change of the globals would not reach them. Mails are mostly found by a piece
  // of their text, so their place in the list is free. The conversation is the exception: its
  // thread is the first one, and item [1] must show "Qui s'occupe des affiches", the older of its
  // two messages, which means the newest comes first.
  return {
      {"account form", "h1() === 'Bienvenue'",
       "const f = $('form'); const set = (n, v) => { f.elements[n].value = v; };"
       "set('displayName', 'Camille Martin'); set('email', 'camille@example.org');"
       "set('password', 'cheval-batterie-7'); set('confirm', 'cheval-batterie-7'); f.requestSubmit();"},
      {"recovery phrase", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"phrase noted", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"home page", "h1().startsWith('Bonjour Camille') && !$('form')", ""},
      // Mail: an account on the test servers, the inbox, a message with accents, a reply sent.
      {"mail", "true", "click('#nav-postel');"},
      {"add an account", "$('#mail-add')", "click('#mail-add');"},
      {"fill it", "$('#mail-account-form')",
       "const f = (n, v) => input('#mail-account-form input[name=' + n + ']', v);"
       "choose('#mail-account-form select[name=imapSecurity]', 'tls');"
       "choose('#mail-account-form select[name=smtpSecurity]', 'tls');"
       "f('email', 'postel@example.org'); f('displayName', 'Camille Martin'); f('imapHost', '127.0.0.1');"
       "f('imapPort', '" +
           imap_port + "'); f('smtpHost', '127.0.0.1'); f('smtpPort', '" + smtp_port +
           "');"
           "f('password', " +
           js_string(vx::test::DovecotServer::kPassword) + ");"},
      {"filled",
       "$('#mail-account-form input[name=smtpPort]').value === '" + smtp_port +
           "' && "
           "$('#mail-account-form input[name=email]').value === 'postel@example.org'",
       "", [](GuiShell& s) { return shot(s, "screenshot-mail-account.png"); }},
      {"save it", "true", "$('#mail-account-form').requestSubmit();"},
      {"the inbox", "!$('#mail-account-form') && text('#mail-messages').includes(\"Réunion d'été\") && !$('.busy')",
       "$$('#mail-messages .mail-item').find((b) => b.textContent.includes(\"Réunion d'été\")).click();"},
      {"the message read",
       "text('#mail-message').includes('Rendez-vous à Quimper, près de la cathédrale Saint-Corentin') && "
       "text('#mail-message h2') === \"Réunion d'été\" && text('#mail-message').includes('Élodie Le Gall')",
       "", [](GuiShell& s) { return shot(s, "screenshot-mail.png"); }},
      // The folders with their special uses, a conversation opened.
      {"the folders", "text('#mail-folders').includes('Envoyés') && text('#mail-folders').includes('Corbeille')",
       "$$('#mail-messages .mail-thread > button')[0].click();"},
      {"a conversation", "$$('#mail-messages .mail-thread .mail-item').length === 2",
       "$$('#mail-messages .mail-thread .mail-item')[1].click();"},
      {"its first message", "text('#mail-message').includes(\"Qui s'occupe des affiches\") && !$('.busy')", "",
       [](GuiShell& s) { return shot(s, "screenshot-mail-thread.png"); }},
      // An HTML mail: shown inert, its pictures from elsewhere blocked.
      {"the HTML mail", "true",
       "$$('#mail-messages .mail-item').find((b) => b.textContent.includes(\"Les horaires d'hiver\")).click();"},
      {"its images blocked",
       "$('#mail-html') && text('#mail-images-blocked').includes('2 images distantes bloquées') && "
       "text('#mail-html').includes('toutes les heures') && !$('#mail-html').innerHTML.includes('https://') && "
       "!$('#mail-html script') && document.title !== 'pwned'",
       "", [](GuiShell& s) { return shot(s, "screenshot-mail-html.png"); }},
      // A message too large for the application: its text shown, its large attachment said so.
      {"the large mail", "true",
       "$$('#mail-messages .mail-item').find((b) => b.textContent.includes('Les plans du port')).click();"},
      {"its attachment too large",
       "text('#mail-message').includes('Voici les plans du port') && !$('.busy') && "
       "text('#mail-attachments').includes('trop volumineuse pour cette application') && "
       "$$('#mail-attachments button').length === 0",
       "", [](GuiShell& s) { return shot(s, "screenshot-mail-too-large.png"); }},
      // The account's signature, its name in bold, set in its settings.
      {"the account's settings", "true", "click('#mail-edit');"},
      {"its signature", "$('#mail-signature-editor') && !$('.busy')",
       "$('#mail-signature-editor').focus(); caretAtEnd('#mail-signature-editor p');"},
      {"typed", "document.activeElement === $('#mail-signature-editor')",
       "document.execCommand('insertText', false, 'Camille Martin, Festival de Quimper');"},
      {"the name chosen", "text('#mail-signature-editor') === 'Camille Martin, Festival de Quimper'",
       "selectIn('#mail-signature-editor p');"},
      {"made bold", "getSelection().toString() === 'Camille Martin, Festival de Quimper'",
       "$('#mail-account-form button[name=bold]').click();"},
      {"the signature set", "text('#mail-signature-editor strong') === 'Camille Martin, Festival de Quimper'", "",
       [](GuiShell& s) { return shot(s, "screenshot-mail-signature.png"); }},
      {"save the settings", "true", "$('#mail-account-form').requestSubmit();"},
      // A formatted reply to the conversation, under the signature, with a picture and a file.
      {"reply", "!$('#mail-account-form') && !$('.busy') && text('#mail-messages').includes('Re: Affiches')",
       "$$('#mail-messages .mail-item').find((b) => b.textContent.includes('Re: Affiches')).click();"},
      {"the answer written", "text('#mail-message').includes(\"Je m'en charge\") && !$('.busy')",
       "click('#mail-reply');"},
      {"the quote under the signature",
       "$('#mail-compose-form') && $('#mail-compose-form input[name=subject]').value === 'Re: Affiches du festival' && "
       "$('#mail-body-editor blockquote') && text('#mail-body-editor strong') === 'Camille Martin, Festival de Quimper'",
       "$('#mail-body-editor').focus(); const r = document.createRange(); r.setStart($('#mail-body-editor p'), 0);"
       "r.collapse(true); getSelection().removeAllRanges(); getSelection().addRange(r);"},
      {"write above", "document.activeElement === $('#mail-body-editor')",
       "document.execCommand('insertText', false, 'Voici la maquette.');"},
      {"choose the words", "text('#mail-body-editor p') === 'Voici la maquette.'", "selectIn('#mail-body-editor p');"},
      {"in bold", "getSelection().toString() === 'Voici la maquette.'",
       "$('#mail-compose-form button[name=bold]').click();"},
      {"a picture after them", "text('#mail-body-editor p strong') === 'Voici la maquette.'",
       "caretAtEnd('#mail-body-editor p');"},
      {"the picture chosen", "getSelection().isCollapsed",
       "const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAGAAAAAwCAIAAABhdOiYAAAAcklEQVR42u3ZoQ0AIAwEQDZiKyzbYhgGRiimhl7y+pOe+7SdNcL0ucP82tMAAQIECBAgQIAAAQIEKAGo8vEvPYAAAQIECBAgQIAAAQKUAWSsWvOAAAECBAgQIECAAAHyF7PmAQECBAgQIECAAAECVADoAlcAVfAmraMyAAAAAElFTkSuQmCC'), (c) => c.charCodeAt(0));"
       "const dt = new DataTransfer(); dt.items.add(new File([png], 'plan.png', { type: 'image/png' }));"
       "const i = $('#mail-compose-form input[name=picture]'); i.files = dt.files; i.dispatchEvent(new Event('change', { bubbles: true }));"},
      {"attach a file", "$('#mail-body-editor p img[src^=\"data:image/png\"]')",
       "input('#mail-compose-form input[name=cc]', 'Yann <yann@example.org>');"
       "const dt = new DataTransfer(); dt.items.add(new File([tinyPdf('Affiche')], 'affiche été.pdf', { type: 'application/pdf' }));"
       "const i = $('#mail-attach'); i.files = dt.files; i.dispatchEvent(new Event('change', { bubbles: true }));"},
      {"attached", "text('#mail-compose-attachments').includes('affiche été.pdf')", "",
       [](GuiShell& s) { return shot(s, "screenshot-mail-reply.png"); }},
      {"send the reply", "true", "click('#mail-send');"},
      {"the reply sent", "text('.mail-list').includes('Message envoyé.') && !$('#mail-compose-form')", "",
       [](GuiShell&) {
         // Reads what the server really received rather than trusting the "Message envoyé." shown
         // on the page. This is the first mail the walk sends, so the list must hold exactly one:
         // none means it was lost, two that it was sent twice.
         const auto got = g_smtp->messages();
         // The size is tested first and && stops there, so got[0] is not touched when nothing
         // arrived. The rest searches the raw source: the reply must name affiches-2, the message
         // it answers, and not affiches-1 that began the conversation; the PDF and the Cc address
         // must be there; and both multipart kinds must show, one for text beside HTML, one for
         // HTML with its picture.
         bool ok = got.size() == 1 && got[0].find("In-Reply-To: <affiches-2@example.org>") != std::string::npos &&
                   got[0].find("application/pdf") != std::string::npos &&
                   got[0].find("yann@example.org") != std::string::npos &&
                   got[0].find("multipart/alternative") != std::string::npos &&
                   got[0].find("multipart/related") != std::string::npos;
         // The message is parsed only when the raw search succeeded, which also guarantees that
         // got[0] exists. From here on ok is replaced by the result of the closer look at the
         // decoded text and HTML.
         if (ok) {
           // Text and HTML, both under the signature; the picture beside the HTML by its cid.
           const auto m = vx::postel::parse_message_content(got[0]);
           // The picture went into the editor as a data: address and has to leave as a MIME part
           // of its own. One part must be a PNG, be marked inline, and have its own content id
           // quoted in the HTML after "cid:"; a part the HTML does not point to would be shown by
           // a mail program as a loose attachment, or not at all.
           const bool picture = std::any_of(m.attachments.begin(), m.attachments.end(), [&](const auto& a) {
             return a.content_type == "image/png" && a.inline_part &&
                    m.html.find("cid:" + a.content_id) != std::string::npos;
           });
           // The HTML must keep both bold passages and the quote, and hold no "data:" any more,
           // the picture now being a part. In the text version, find(...) == 0 demands that the
           // new sentence come first, above the signature and the quote; "-- " is the usual line
           // before a signature and "> " marks quoted lines.
           ok = picture && m.html.find("<strong>Voici la maquette.</strong>") != std::string::npos &&
                m.html.find("<strong>Camille Martin, Festival de Quimper</strong>") != std::string::npos &&
                m.html.find("<blockquote>") != std::string::npos && m.html.find("data:") == std::string::npos &&
                m.text.find("Voici la maquette.") == 0 && m.text.find("-- ") != std::string::npos &&
                m.text.find("Camille Martin, Festival de Quimper") != std::string::npos &&
                m.text.find("> ") != std::string::npos;
           // Prints both decoded versions, since the general line below gives just a count. A
           // failure here prints the two.
           if (!ok)
             std::fprintf(stderr, "walkthrough: the formatted reply: %s\n--\n%s\n", m.text.c_str(), m.html.c_str());
         }
         // The count tells the cases apart: 1 means the reply arrived with the wrong content, 0 or
         // 2 that the sending itself went wrong.
         if (!ok) std::fprintf(stderr, "walkthrough: the reply did not arrive whole (%zu)\n", got.size());
         return ok;
       }},
      {"back to the first", "true",
       "$$('#mail-messages .mail-item').find((b) => b.textContent.includes(\"Réunion d'été\")).click();"},
      {"read again", "text('#mail-message h2') === \"Réunion d'été\" && !$('.busy')", ""},
      {"test the account", "true", "click('#mail-test');"},
      {"it works, said beside the button",
       "text('#mail-test-result') === 'Connexion réussie.' && $('.mail-side #mail-test-result')",
       "click('#mail-compose');"},
      // The address written to in the reply's Cc was kept: typing its start offers it.
      {"complete a recipient", "$('#mail-compose-form')", "input('#mail-compose-form input[name=to]', 'yan');"},
      {"the address offered", "text('#mail-suggest-to').includes('yann@example.org')", ""},
      {"shown", "$('#mail-suggest-to li.sel')", "",
       [](GuiShell& s) { return shot(s, "screenshot-mail-complete.png"); }},
      {"the address taken", "true",
       "$('#mail-compose-form input[name=to]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));"},
      // The addresses are not words to check; this one is written as a text alone.
      {"a text alone",
       "$('#mail-compose-form input[name=to]').value === 'Yann <yann@example.org>, ' && !$('#mail-suggest-to') && "
       "['to', 'cc', 'bcc'].every((n) => $('#mail-compose-form input[name=' + n + ']').spellcheck === false)",
       "click('#mail-format-mode');"},
      {"write a message", "$('#mail-compose-form textarea[name=body]')",
       "input('#mail-compose-form input[name=to]', 'Élodie Le Gall <elodie@example.org>');"
       "input('#mail-compose-form input[name=subject]', 'Re: Réunion d\\'été');"
       "input('#mail-compose-form textarea[name=body]', 'Bonjour Élodie,\\nJe serai à Quimper à 10 h.\\nCamille');"},
      {"send it", "$('#mail-compose-form textarea').value.startsWith('Bonjour Élodie')", "click('#mail-send');",
       [](GuiShell& s) { return shot(s, "screenshot-mail-compose.png"); }},
      {"sent", "text('.mail-list').includes('Message envoyé.') && !$('#mail-compose-form')", "",
       [](GuiShell&) {
         // The reply is still at index 0, so this mail is index 1 and the count must be 2. "=?"
         // opens an encoded word, as a header with accents needs, whatever charset or encoding
         // follows it. From the body just "Bonjour" is looked for: it is plain ASCII, so
         // quoted-printable leaves it as it is, whereas the accented words beside it would be
         // changed.
         const auto got = g_smtp->messages();
         // The accented subject travels as encoded words, the recipient with its name.
         const bool ok = got.size() == 2 && got[1].find("elodie@example.org") != std::string::npos &&
                         got[1].find("Subject: ") != std::string::npos && got[1].find("=?") != std::string::npos &&
                         got[1].find("Bonjour") != std::string::npos;
         if (!ok)
           std::fprintf(stderr, "walkthrough: the SMTP server did not get the message (%zu): %s\n", got.size(),
                        got.empty() ? "" : got[0].c_str());
         return ok;
       }},
      // A .vcf imported in the address books; its contact is then offered by a word of its name
      // typed without the accent.
      {"the address books", "true", "click('#mail-books-open');"},
      {"import a card", "$('#mail-books') && text('#mail-books').includes('Adresses collectées')",
       "const dt = new DataTransfer(); dt.items.add(new File(['BEGIN:VCARD\\r\\nVERSION:3.0\\r\\nUID:lea-1\\r\\n"
       "FN:Léa Kerbrat\\r\\nN:Kerbrat;Léa;;;\\r\\nEMAIL;TYPE=INTERNET:lea@example.org\\r\\nEND:VCARD\\r\\n'], "
       "'contacts.vcf', { type: 'text/vcard' }));"
       "const i = $('#mail-books-import'); i.files = dt.files; i.dispatchEvent(new Event('change', { bubbles: true }));"},
      {"imported", "text('#mail-books').includes('1 contact ajouté') && text('#mail-books').includes('Contacts')", ""},
      {"a word of the name", "true", "click('#mail-compose');",
       [](GuiShell& s) { return shot(s, "screenshot-mail-books.png"); }},
      {"typed without its accent", "$('#mail-compose-form')", "input('#mail-compose-form input[name=to]', 'lea');"},
      {"the card offered", "text('#mail-suggest-to').includes('lea@example.org')",
       "$$('#mail-compose-form button').find((b) => b.textContent === 'Annuler').click();"},
      {"a refused recipient", "!$('#mail-compose-form')", "click('#mail-compose');"},
      {"an address that is none", "$('#mail-compose-form')",
       "input('#mail-compose-form input[name=to]', 'a@example.org, pas une adresse');"
       "input('#mail-compose-form input[name=subject]', 'Essai');"},
      {"send again", "$('#mail-compose-form input[name=subject]').value === 'Essai'", "click('#mail-send');"},
      {"said in the user's words",
       "text('.mail-list .error').startsWith(\"L'adresse d'un destinataire n'est pas valable\") && $('#mail-compose-form')",
       "$$('#mail-compose-form button').find((b) => b.textContent === 'Annuler').click();",
       [](GuiShell&) { return g_smtp->messages().size() == 2; }},
      // The inbox exported to an .mbox file, and that file imported into a new folder of the
      // server (the dialogs answered with a file of the home folder).
      {"export the inbox", "!$('#mail-compose-form') && !$('.busy')", "click('#mail-refresh');",
       [](GuiShell&) { return ::setenv("VALTRIX_TEST_DIALOG_ANSWER", (g_home + "/Courrier.mbox").c_str(), 1) == 0; }},
      {"exporting", "!$('.busy') && !text('.mail-list .error')", "click('#mail-export-mbox');"},
      {"exported", "text('.mail-list').includes('exportés dans') && !$('.busy')", "click('#mail-import-mbox');"},
      {"where it goes", "$('#mail-import-choice')", "input('#mail-import-name', 'Archives 2023');"},
      // Each shot once the window has drawn what the page holds.
      {"named",
       "$('#mail-import-name').value === 'Archives 2023' && (window.__mboxShot = window.__mboxShot || Date.now() + 700) < Date.now()",
       "", [](GuiShell& s) { return shot(s, "screenshot-mail-mbox.png"); }},
      {"import it", "true", "$('#mail-import-choice').requestSubmit();"},
      {"imported",
       "text('.mail-list').includes('importés sur le serveur') && text('#mail-folders').includes('Archives 2023') && "
       "text('#mail-messages').includes(\"Réunion d'été\") && !$('.busy') && "
       "(window.__importShot = window.__importShot || Date.now() + 700) < Date.now()",
       "",
       [](GuiShell& s) {
         // Export and import both had their dialog answered with the same Courrier.mbox, which is
         // how the import reads what the export wrote. The variable is removed once the import has
         // finished, so that no later dialog gets that answer; if removing it fails, no picture is
         // taken and the step fails. The wait before the shot works by a deadline: the first
         // evaluation stores now + 700 ms and is false, later ones become true once that time has
         // passed.
         return ::unsetenv("VALTRIX_TEST_DIALOG_ANSWER") == 0 && shot(s, "screenshot-mail-mbox-imported.png");
       }},
      // A second account signed in with OAuth2 at the stand-in provider: the browser (the test's
      // opener, tests/postel/browser.py) opened only once the user agreed, its return waited for.
      {"another account", "!$('#mail-compose-form')", "click('#mail-add');"},
      {"signed in by the browser", "$('#mail-account-form')",
       "choose('#mail-account-form select[name=auth]', 'oauth2');"},
      {"the provider by its address", "$('#mail-account-form input[name=issuer]')",
       "const f = (n, v) => input('#mail-account-form input[name=' + n + ']', v);"
       "choose('#mail-account-form select[name=imapSecurity]', 'tls');"
       "choose('#mail-account-form select[name=smtpSecurity]', 'tls');"
       "f('issuer', '" +
           g_provider->issuer() + "'); f('clientId', '" + vx::test::OauthProvider::kClientId +
           "');"
           "f('email', 'postel@example.org'); f('displayName', 'Camille (OAuth2)'); f('imapHost', '127.0.0.1');"
           "f('imapPort', '" +
           imap_port + "'); f('smtpHost', '127.0.0.1'); f('smtpPort', '" + smtp_port + "');"},
      {"filled in",
       "$('#mail-account-form input[name=clientId]').value !== '' && !$('#mail-account-form input[name=password]')", "",
       [](GuiShell& s) { return shot(s, "screenshot-mail-oauth.png"); }},
      {"sign in", "true", "$('#mail-account-form').requestSubmit();"},
      {"asked first", "$('#mail-open-browser') && text('#mail-sign-in').includes('127.0.0.1')", "",
       [](GuiShell& s) {
         // Nothing reached the provider before the user agreed.
         return shot(s, "screenshot-mail-oauth-confirm.png") &&
                g_provider->stats().find("\"authorize\": 0") != std::string::npos;
       }},
      {"open the browser", "true", "click('#mail-open-browser');"},
      {"the account signed in",
       "!$('#mail-account-form') && $$('.mail-side > ul')[0].children.length === 2 && text('#mail-messages').includes(\"Réunion d'été\") && "
       "!$('.busy')",
       "",
       [](GuiShell& s) {
         // Both accounts use the same address on the same server, so the inbox on the page does
         // not tell how the second one signed in. The provider's own figures do: a code must have
         // been exchanged there. The figures are searched as text, so the quotes and the space
         // after the colon have to match what stats() writes.
         const bool ok = g_provider->stats().find("\"code_grants\": 1") != std::string::npos;
         // The whole figures are printed, which shows how far the sign-in got before it stopped.
         if (!ok) std::fprintf(stderr, "walkthrough: the provider gave no code: %s\n", g_provider->stats().c_str());
         return ok && shot(s, "screenshot-mail-oauth-inbox.png");
       }},
      // A signature drawn in the PDF viewer, kept, put on the page, then deleted.
      {"files", "!$('#mail-compose-form')", "click('#nav-filra');"},
      {"open the folder", "$('#files-path')",
       "input('#files-path', " + js_string(g_home + "/Classeur") + "); setTimeout(() => submitOf('#files-path'), 50);"},
      {"pick the PDF", "$('.frow[data-path$=\"contrat.pdf\"]')", "$('.frow[data-path$=\"contrat.pdf\"]').click();"},
      {"open it in the viewer", "$('#files-pdf-open')", "click('#files-pdf-open');"},
      {"the signatures", "$('.pdf-page canvas') && text('.pdf-bar').includes('Page 1 sur 1')",
       "click('#pdf-sig-toggle');"},
      {"draw one", "$('#sig-pad') && text('#pdf-signatures').includes('Aucune signature enregistrée')",
       "const pad = $('#sig-pad'); const r = pad.getBoundingClientRect();"
       "const at = (t, x, y) => pad.dispatchEvent(new PointerEvent(t, { clientX: r.left + x, clientY: r.top + y, bubbles: true, pointerId: 1 }));"
       "at('pointerdown', 30, 90); for (let k = 0; k <= 40; k++) at('pointermove', 30 + k * 7, 90 - 40 * Math.sin(k / 3)); at('pointerup', 310, 80);"
       "at('pointerdown', 60, 110); at('pointermove', 300, 105); at('pointerup', 300, 105);"
       "input('#sig-name', 'Camille Martin');"},
      {"save it", "!$('#sig-save').disabled", "click('#sig-save');"},
      {"kept and listed", "text('#sig-list').includes('Camille Martin') && $('#sig-list img').naturalWidth > 0",
       "click('#sig-list .sig-place');"},
      {"put it on the page", "$('#pdf-placing')",
       "const pg = $('.pdf-page'); const r = pg.getBoundingClientRect();"
       "pg.dispatchEvent(new MouseEvent('click', { clientX: r.left + r.width * 0.7, clientY: r.top + r.height * 0.75, bubbles: true }));"},
      {"on the page", "$('.pdf-page .pdf-sig img') && !$('#pdf-placing')", "",
       [](GuiShell& s) { return shot(s, "screenshot-pdf-signature.png"); }},
      {"delete it", "true", "click('#sig-list .sig-delete');"},
      {"confirm", "$('#sig-confirm')", "click('#sig-confirm-yes');"},
      {"deleted",
       "!$('#sig-list') && !$('.pdf-page .pdf-sig') && text('#pdf-signatures').includes('Aucune signature enregistrée')",
       "$$('.pdf-bar button').find((b) => b.textContent === 'Fermer').click();"},
      // A document shown as slides, drawn over, with its overlay master.
      {"documents", "!$('.pdf-overlay')", "click('#nav-scribo');"},
      {"new document", "h1() === 'Documents' && $('#doc-new') && !$('#doc-new').disabled", "click('#doc-new');"},
      {"first heading", "$('#doc-title') && $('#doc-title').value === 'Document sans titre' && $('.ProseMirror')",
       "input('#doc-title', 'Le phare de Sein'); $('.ProseMirror').focus(); click('#tool-h1');"
       "document.execCommand('insertText', false, 'Le phare');"},
      {"its text", "text('.ProseMirror h1') === 'Le phare'",
       "pmKey('Enter'); document.execCommand('insertText', false, 'Allumé en 1839, il guide les marins.');"},
      {"second heading", "text('.ProseMirror p') === 'Allumé en 1839, il guide les marins.'",
       "pmKey('Enter'); click('#tool-h1'); document.execCommand('insertText', false, 'Les gardiens');"},
      {"as slides", "$$('.ProseMirror h1').length === 2 && docSaved()", "click('#doc-slides-open');"},
      {"two slides", "$$('#slides-list > li').length === 2 && $('.doc-slides-main .dslide-draw')",
       "choose('#slides-master', 'titleBar');"},
      {"a rectangle", "text('#slides-state') === 'Enregistré' && $('.doc-slides-main [data-master=titleBar]')",
       "const d = $('.doc-slides-main .dslide-draw'); const r = d.getBoundingClientRect();"
       "d.dispatchEvent(new MouseEvent('click', { clientX: r.left + r.width * 0.25, clientY: r.top + r.height * 0.7, bubbles: true }));"},
      // Each tool gets a step of its own: the slide takes it up on its next redraw.
      {"the ellipse tool", "$$('.doc-slides-main rect[data-shape]').length === 1", "click('#slides-tool-ellipse');"},
      {"an ellipse", "$('#slides-tool-ellipse').getAttribute('aria-pressed') === 'true'",
       "const d = $('.doc-slides-main .dslide-draw'); const r = d.getBoundingClientRect();"
       "d.dispatchEvent(new MouseEvent('click', { clientX: r.left + r.width * 0.75, clientY: r.top + r.height * 0.7, bubbles: true }));"},
      {"the connector tool", "$$('.doc-slides-main ellipse[data-shape]').length === 1",
       "click('#slides-tool-connect');"},
      {"from the rectangle", "$('#slides-tool-connect').getAttribute('aria-pressed') === 'true'",
       "$('.doc-slides-main rect[data-shape]').dispatchEvent(new MouseEvent('click', { bubbles: true }));"},
      {"to the ellipse", "text('.doc-slides-main').includes('où il arrive')",
       "$('.doc-slides-main ellipse[data-shape]').dispatchEvent(new MouseEvent('click', { bubbles: true }));"},
      {"drawn and kept", "$('.doc-slides-main [data-connector]') && text('#slides-state') === 'Enregistré'",
       "click('#slides-close');", [](GuiShell& s) { return shot(s, "screenshot-slides-overlay.png"); }},
      {"open them again", "!$('#doc-slides')", "click('#doc-slides-open');"},
      {"read back",
       "$('#slides-master') && $('#slides-master').value === 'titleBar' && $$('.doc-slides-main [data-shape]').length === 2 && "
       "$$('.doc-slides-main [data-connector]').length === 1",
       "click('#slides-tool-select');"},
      {"drag the rectangle", "$('#slides-tool-select').getAttribute('aria-pressed') === 'true'",
       "window.__x0 = Number($('.doc-slides-main rect[data-shape]').getAttribute('x'));"
       "const rc = $('.doc-slides-main rect[data-shape]'); const r = rc.getBoundingClientRect(); const d = $('.doc-slides-main .dslide-draw');"
       "const ev = (t, el, x, y) => el.dispatchEvent(new PointerEvent(t, { clientX: x, clientY: y, bubbles: true, pointerId: 1 }));"
       "ev('pointerdown', rc, r.left + r.width / 2, r.top + r.height / 2);"
       "setTimeout(() => { ev('pointermove', d, r.left + r.width / 2 + 60, r.top + r.height / 2 - 120);"
       "  setTimeout(() => ev('pointerup', d, r.left + r.width / 2 + 60, r.top + r.height / 2 - 120), 50); }, 50);"},
      {"moved and kept",
       "Number($('.doc-slides-main rect[data-shape]').getAttribute('x')) > window.__x0 + 40 && text('#slides-state') === 'Enregistré'",
       "click('#slides-present');"},
      {"presenting",
       "$('#slides-presentation [data-master=titleBar]') && $$('#slides-presentation [data-shape]').length === 2 && text('#slides-counter') === '1 / 2'",
       "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));",
       [](GuiShell& s) { return shot(s, "screenshot-slides-present.png"); }},
      {"the next slide",
       "text('#slides-counter') === '2 / 2' && text('#slides-presentation .dslide-title') === 'Les gardiens'",
       "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));"},
      {"out of the presentation", "!$('#slides-presentation')", ""},
  };
}

// Called by the application once vx::app::run gets to its interface, not by main directly. It
// builds the walk, publishes it through g_walk, then gives the real interface a callback that
// starts the walk on the shell it receives; its return value is that of run_gui.
int runner(vx::app::ShellStart& start) {
  // Static, so the walk outlives this call and g_walk cannot dangle. It is built on the first
  // call, and steps() runs at that moment, which is why the servers and g_home must be ready by
  // then. The helper scripts are joined in one text, giving the steps tinyPdf beside the shared
  // functions; the std::string makes the + join them, kPdfHelpers being a bare pointer.
  static vx::walk::Walk walk(steps(), g_out, 1200, std::string(vx::walk::kEditorHelpers) + kPdfHelpers);
  // Set before run_gui, whose callback goes through this pointer.
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

// A message with an encoded subject and a quoted-printable body, as a mail program sends them.
std::string accented_message() {
  // In the subject, Q encoding writes a space as "_" and each UTF-8 byte as "=XX", so
  // "R=C3=A9union_d'=C3=A9t=C3=A9" reads "Réunion d'été", the text the steps look for in the list.
  // In the body, the "=" ending a line is a soft break: it vanishes with the line end, and the
  // sentence goes on as "Saint-Corentin, jeudi à 10 h." A reader that decodes only one of the two
  // fails a step.
  return "From: =?UTF-8?Q?=C3=89lodie_Le_Gall?= <elodie@example.org>\r\n"
         "To: Camille Martin <postel@example.org>\r\n"
         "Subject: =?UTF-8?Q?R=C3=A9union_d'=C3=A9t=C3=A9?=\r\n"
         "Date: Thu, 17 Dec 2026 09:30:00 +0100\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Bonjour Camille,\r\n\r\n"
         "Rendez-vous =C3=A0 Quimper, pr=C3=A8s de la cath=C3=A9drale Saint-Corentin, =\r\n"
         "jeudi =C3=A0 10 h.\r\n\r\n=C3=89lodie\r\n";
}

// A conversation of two messages (the second answers the first) and an HTML mail with a picture
// from elsewhere.
std::string thread_first() {
  // Plain ASCII with no MIME headers, so it also covers mail whose type has to be assumed to be
  // plain text. Its Message-ID is what thread_second points to; changing one without the other
  // breaks the conversation in two.
  return "From: Yann <yann@example.org>\r\nTo: postel@example.org\r\nSubject: Affiches du festival\r\n"
         "Message-ID: <affiches-1@example.org>\r\nDate: Thu, 17 Dec 2026 09:00:00 +0100\r\n\r\n"
         "Qui s'occupe des affiches ?\r\n";
}
// In-Reply-To and References tie this answer to affiches-1, and the two then show as one
// conversation. It is also the message the walk replies to: its own id must come back in the
// reply's In-Reply-To, and its subject, which already has "Re: ", must stay "Re: Affiches du
// festival" without a second one.
std::string thread_second() {
  return "From: Maud <maud@example.org>\r\nTo: postel@example.org, yann@example.org\r\n"
         "Subject: Re: Affiches du festival\r\nMessage-ID: <affiches-2@example.org>\r\n"
         "In-Reply-To: <affiches-1@example.org>\r\nReferences: <affiches-1@example.org>\r\n"
         "Date: Thu, 17 Dec 2026 11:00:00 +0100\r\n\r\nJe m'en charge.\r\n";
}
// The contents match the step that opens it: two pictures with https addresses give "2 images
// distantes bloquées", one of them a single pixel with no alternative text, and the script would
// change the window title to "pwned" if it ran. Adding or removing a picture means changing the
// number in that step. No transfer encoding is given, so the accented letters travel as raw UTF-8
// bytes.
std::string html_message() {
  return "From: Lettre du port <lettre@example.org>\r\nTo: postel@example.org\r\nSubject: Les horaires d'hiver\r\n"
         "Message-ID: <lettre@example.org>\r\nDate: Fri, 18 Dec 2026 08:00:00 +0100\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><h2>Horaires d'hiver</h2><p>Le bac part <b>toutes les heures</b> de 8 h à 18 h.</p>"
         "<img src=\"https://tracker.example/pixel.gif\" alt=\"\" width=\"1\" height=\"1\">"
         "<p><img src=\"https://cdn.example/bac.jpg\" alt=\"Le bac\"></p>"
         "<script>document.title='pwned'</script></body></html>\r\n";
}

// A message of 48 MB, larger than the application fetches whole: a line of text and a 34 MB
// attachment (base64 of the letter A).
std::string large_message() {
  // One encoded line, repeated below. "QUFB" is base64 for "AAA", so 19 groups make 76 characters,
  // the longest line MIME allows for base64, and stand for 57 bytes.
  std::string line;
  for (int i = 0; i < 19; ++i) line += "QUFB";
  // Mail lines end in CRLF. The pair counts in the size of the message, 78 bytes a line, but not
  // in the decoded attachment.
  line += "\r\n";
  // The text part comes before the attachment, and each part opens with "--" and the boundary
  // name. The step expects this short sentence to be shown although the attachment is refused, and
  // no button offered for the file.
  std::string out =
      "From: Capitainerie <port@example.org>\r\nTo: postel@example.org\r\nSubject: Les plans du port\r\n"
      "Date: Fri, 18 Dec 2026 09:00:00 +0100\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"plans\"\r\n\r\n--plans\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nVoici les plans du port, en pièce jointe.\r\n--plans\r\n"
      "Content-Type: application/octet-stream; name=\"plans-du-port.bin\"\r\n"
      "Content-Disposition: attachment; filename=\"plans-du-port.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // Takes the room in one go: 625,000 lines of 78 bytes are 48,750,000 bytes, and growing to that
  // by steps would copy the text again and again.
  out.reserve(out.size() + 625'000 * line.size() + 16);
  // The decoded attachment is 625,000 x 57 = 35,625,000 bytes, about 34 MiB. Every group is
  // complete, so the base64 needs no "=" padding at its end.
  for (int i = 0; i < 625'000; ++i) out += line;
  // The two dashes after the name close the multipart; without them the attachment would have no
  // proper end. The line end before the delimiter belongs to the delimiter, not to the file.
  return out + "--plans--\r\n";
}

// A mail with no Message-ID and no reference to another, so it stands apart from the conversation
// in the inbox. It is ASCII without MIME headers, and added with the oldest time of the six.
std::string plain_message() {
  return "From: Yann <yann@example.org>\r\nTo: postel@example.org\r\nSubject: Ordre du jour\r\n"
         "Date: Wed, 16 Dec 2026 18:00:00 +0100\r\n\r\nLe budget, puis les affiches.\r\n";
}

}  // namespace

// Prepares everything the application will find when it starts, runs it in this same process, then
// clears up. What comes before vx::app::run must stay before it: the globals are read when the
// walk is built, and the environment variables are meant for the application and the programs it
// starts. Preparation that fails returns 1, like a failed walk.
int main(int argc, char** argv) {
  // Wrong usage returns 2, apart from 1 for a failure and 77 for a skipped test, so a badly
  // written test command is not taken for either.
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_mail <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none, like an unset one. No other variable is looked at, so a
  // session that sets just WAYLAND_DISPLAY is skipped too.
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  // Looks at this one path and asks for the right to execute it; a Dovecot installed elsewhere
  // leads to a skip, even when it is on the PATH.
  if (::access("/usr/sbin/dovecot", X_OK) != 0) {
    std::fprintf(stderr, "walkthrough: no Dovecot, skipped\n");
    return 77;
  }
  // A relative argument is resolved against the folder the test was started from, before anything
  // else can change it.
  g_out = std::filesystem::absolute(argv[1]).string();
  // Creates the parents as well, and accepts a folder that is already there, so the walk can be
  // run again into the same place.
  std::filesystem::create_directories(g_out);
  // mkdtemp writes the chosen name over the six X, so this must be an array of its own and not a
  // pointer to a literal. The pointer it returns leads into this array, which lives until main
  // ends; that is why home can still be used for the clearing up.
  char tmpl[] = "/tmp/vx-walkthrough-mail-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  {
    // The folder the PDF is opened from.
    std::filesystem::create_directories(g_home + "/Classeur");
    // The steps pick this file by the end of its path, "contrat.pdf", and open the folder
    // "/Classeur" by name; all three places have to agree. Binary mode, because a PDF gives
    // positions in bytes.
    std::FILE* f = std::fopen((g_home + "/Classeur/contrat.pdf").c_str(), "wb");
    if (!f) return 1;
    // A single page: the viewer step waits for "Page 1 sur 1" before it draws the signature.
    const std::string pdf = vx::test::make_text_pdf({{"Contrat de location"}});
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    // Closing writes out what is still buffered, so the file is complete before the application
    // reads it.
    std::fclose(f);
  }
  // The helpers report a server that cannot be set up by an exception; it is turned into one line
  // on stderr and exit code 1, before any window opens.
  try {
    // First of the three, since the IMAP server is told this provider's introspection address two
    // lines further down.
    g_provider = std::make_unique<vx::test::OauthProvider>();
    g_imap = std::make_unique<vx::test::DovecotServer>();
    // Lets Dovecot ask the provider about the token it is shown, so the one mailbox can be opened
    // with the password by the first account and with OAuth2 by the second. That is why the second
    // account is expected to show the same "Réunion d'été".
    g_imap->use_oauth2(g_provider->introspection_url());
    // Read once, so the six times below keep their distances whatever the moment of the run: one
    // day, 2 h, 1 h 30, about 67 min, 1 h and 1 h 15 ago. They are independent of the fixed Date
    // headers inside the messages.
    const long now = static_cast<long>(std::time(nullptr));
    g_imap->add_message(plain_message(), now - 86400);
    g_imap->add_message(thread_first(), now - 7200);
    // Half an hour after the message it answers (7200 - 5400 = 1800 s), as in a real exchange.
    g_imap->add_message(thread_second(), now - 5400);
    g_imap->add_message(html_message(), now - 4000);
    g_imap->add_message(accented_message(), now - 3600);
    // Added last but given a time between the conversation and the HTML mail (4500 lies between
    // 5400 and 4000), so the order of arrival on the server and the order of the times differ.
    g_imap->add_message(large_message(), now - 4500);
    // The mailbox is filled first, so the application finds all six messages on its first look.
    g_imap->start();
    // Offers password sign-in and takes the same password as the IMAP server, because the account
    // form is filled with a single one for both. The OAuth2 account sends nothing in this walk.
    g_smtp = std::make_unique<vx::test::SmtpServer>("PLAIN LOGIN", vx::test::DovecotServer::kPassword);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "walkthrough: %s\n", e.what());
    return 1;
  }
  // The servers' certificates come from the test CA: the application trusts it for this run.
  setenv("SSL_CERT_FILE", vx::test::MailCa::get().ca_file.c_str(), 1);
  {
    // The system browser of this run: the stand-in that signs in at the provider and follows its
    // redirect back to the application.
    const std::string bin = g_home + "/bin";
    // Inside the temporary home, so it disappears with it and the system's own programs are left
    // alone.
    std::filesystem::create_directories(bin);
    std::FILE* f = std::fopen((bin + "/xdg-open").c_str(), "w");
    if (!f) return 1;
    // The address arrives as the first argument and is quoted, because the "&" and "?" of a
    // sign-in address would otherwise be read by the shell. exec puts Python in the place of the
    // shell, and its output is dropped. The browser script is taken from the source tree by the
    // path fixed at build time, so the tree must still be there when the test runs.
    std::fprintf(f, "#!/bin/sh\nexec /usr/bin/python3 '%s/tests/postel/browser.py' \"$1\" >/dev/null 2>&1\n",
                 VALTRIX_SOURCE_DIR);
    // Closed before the application starts: the text is buffered until then, and Linux refuses to
    // execute a file still open for writing.
    std::fclose(f);
    // fopen creates a file without the execute right, and a search along the PATH passes over one
    // that cannot be executed.
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    // May be unset; the fallback keeps the ordinary commands within reach.
    const char* path = std::getenv("PATH");
    // Our folder goes in front, so xdg-open is found there before the system's: with PATH
    // "/usr/bin:/bin" the result is "<home>/bin:/usr/bin:/bin". setenv copies the text, so the
    // temporary string may go away at once.
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  // Has to come before the application runs: the first step waits for the "Bienvenue" page with
  // its form for a new user, which a home already in use would not show.
  vx::walk::use_private_home(home);
  // Registration alone starts nothing; runner is called from within vx::app::run, so it has to be
  // known by then.
  vx::app::register_gui_shell(&runner);
  // The application gets the program name alone. The output folder is for the test and would be an
  // argument the application does not expect; the null at the end follows the rule for argv.
  char* args[] = {argv[0], nullptr};
  // Blocks until the application has ended. The result is kept in rc so that the clearing up can
  // come before it is returned.
  int rc = vx::app::run(1, args);
  // Reset by hand, since globals would otherwise be destroyed after main has returned, when the
  // home folder is already gone. The IMAP server goes before the provider it consults, the reverse
  // of their creation.
  g_smtp.reset();
  g_imap.reset();
  g_provider.reset();
  std::error_code ec;
  // This form reports errors through ec instead of throwing, and ec is not looked at: a file that
  // cannot be deleted does not turn a passed walk into a failed one. The pictures are in g_out and
  // remain.
  std::filesystem::remove_all(home, ec);
  return rc;
}
