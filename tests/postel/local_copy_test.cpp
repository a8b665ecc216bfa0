// The local copy on an encrypted database, fed the answers the mail child gives: folders and
// their uses, sync steps (new messages, flags from the server, messages gone, a new UIDVALIDITY),
// flags changed here kept until told, threads, full-text search, tenant isolation.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "postel/store/accounts.hpp"
#include "postel/store/fts.hpp"
#include "postel/store/local_copy.hpp"
#include "support/db_fixture.hpp"
#include "support/query_plan.hpp"

namespace vx::postel {
namespace {

// Flags are matched without regard to case (\trash gives trash) and need no known name beside
// them. Without a useful flag the last part of the name decides: INBOX.Envoy&AOk-s, cut at its "."
// delimiter, leaves the IMAP-encoded form of "Envoyés", hence sent. Projets/Sent comes with no
// delimiter, so it stays one whole name and gets no use.
TEST(PostelLocalCopyPure, SpecialUsesFromFlagsThenNames) {
  struct Case {
    const char* name;
    const char* delimiter;
    std::vector<std::string> flags;
    const char* use;
  };
  for (const Case& c : {
           Case{"INBOX", "/", {}, "inbox"},
           Case{"inbox", ".", {}, "inbox"},
           Case{"Gesendet", "/", {"\\HasNoChildren", "\\Sent"}, "sent"},
           Case{"[Gmail]/Corbeille", "/", {"\\trash"}, "trash"},
           Case{"INBOX.Envoy&AOk-s", ".", {}, "sent"},
           Case{"Brouillons", "/", {}, "drafts"},
           Case{"Spam", "/", {}, "junk"},
           Case{"Archives", "/", {"\\Archive"}, "archive"},
           Case{"Projets/Sent", "", {}, ""},
           Case{"Projets", "/", {"\\HasChildren"}, ""},
       }) {
    EXPECT_EQ(special_use_of(c.name, c.delimiter, c.flags), c.use) << c.name;
  }
}

TEST(PostelLocalCopyPure, UidSetsAndSearchWords) {
  EXPECT_EQ(parse_uid_set(""), std::vector<std::uint32_t>{});
  // Ranges include both ends and the result is a sorted set: 5,5,4 below comes back as 4, 5,
  // whatever the order and the repeats in the text.
  EXPECT_EQ(parse_uid_set("1:3,7,9:10"), (std::vector<std::uint32_t>{1, 2, 3, 7, 9, 10}));
  EXPECT_EQ(parse_uid_set("5,5,4"), (std::vector<std::uint32_t>{4, 5}));
  // One malformed piece refuses the whole text; nothing of "1," is kept. UIDs start at 1, a range
  // must rise, and 4294967296 is one past what 32 bits hold, so it must be refused and not wrapped
  // to 0.
  for (const char* bad : {"0", "3:1", "1,", ",1", "a", "1:", "4294967296", "1:2:3", " 1"}) {
    EXPECT_EQ(parse_uid_set(bad), std::nullopt) << bad;
  }
  // A set wider than its cap is refused, not allocated.
  EXPECT_EQ(parse_uid_set("1:4294967295", 1000), std::nullopt);
  // No character typed is query syntax.
  EXPECT_EQ(fts_query("été 2024"), "\"été\" \"2024\"*");
  // The typed quote, underscore, colon and star only separate words, so body_text becomes two of
  // them. Quoting turns OR into a plain word to look for, and the star added after the last word
  // makes that one a prefix.
  EXPECT_EQ(fts_query("a\" OR body_text:*"), "\"a\" \"OR\" \"body\" \"text\"*");
  // With no letter or digit there is no word left, and the answer is "no query" rather than a text
  // the full-text engine would reject.
  EXPECT_EQ(fts_query("  -- ()"), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so the tests below start from one account with
// two empty folders and share no rows through these members.
class PostelLocalCopy : public ::testing::Test {
 protected:
  // The credential store is replaced first, because save_account is handed a password and the
  // store must already be the one in memory by then.
  void SetUp() override {
    platform::set_credential_store_for_tests(std::make_shared<platform::MemoryCredentialStore>());
    auto conn = db_.conn();
    account_ =
        save_account(conn, {"moi@example.org", "Moi", "imap", 993, "smtp", 465, true, "", std::nullopt, std::nullopt},
                     "p")
            ->id;
    // Three folders go in and two come back: Parent carries \Noselect and cannot hold messages, so
    // it is not kept. INBOX has to come first in the result, since inbox_ is taken from index 0.
    auto folders = save_folders(
        conn, account_,
        Json::array({Json{{"name", "INBOX"},
                          {"delimiter", "/"},
                          {"flags", Json::array()},
                          {"selectable", true},
                          {"messages", 3},
                          {"unseen", 1}},
                     Json{{"name", "Trash"},
                          {"delimiter", "/"},
                          {"flags", {"\\Trash"}},
                          {"selectable", true},
                          {"messages", 0},
                          {"unseen", 0}},
                     Json{{"name", "Parent"}, {"delimiter", "/"}, {"flags", {"\\Noselect"}}, {"selectable", false}}}));
    // A fatal failure here leaves SetUp at once and GoogleTest then skips the test body, so no
    // test runs with an empty inbox_.
    ASSERT_TRUE(folders) << folders.error().message;
    ASSERT_EQ(folders->size(), 2u);
    inbox_ = (*folders)[0].id;
  }
  // The store is set for the whole process, not for the fixture. TearDown runs even after a failed
  // SetUp, so the replacement does not leak into the next test.
  void TearDown() override { platform::set_credential_store_for_tests(nullptr); }

  // One message header as the child reports it. The date grows by a millisecond per UID (UID 3
  // gets 1700000000003), so a higher UID is a newer message and the newest-first order can be
  // predicted from UIDs alone. Flags default to 0, which means unread.
  static Json header(std::uint32_t uid, const std::string& subject, std::int64_t flags = 0,
                     const std::string& message_id = "", Json references = Json::array(),
                     const std::string& in_reply_to = "") {
    return Json{{"uid", uid},
                {"flags", flags},
                {"date", 1'700'000'000'000LL + uid},
                {"size", 100},
                {"subject", subject},
                {"from", {{"name", "Alice"}, {"email", "alice@example.org"}}},
                {"to", Json::array({Json{{"name", ""}, {"email", "moi@example.org"}}})},
                {"cc", Json::array()},
                {"replyTo", Json::array()},
                {"messageId", message_id},
                {"inReplyTo", in_reply_to},
                {"references", std::move(references)},
                {"mixed", false}};
  }
  // One complete sync answer reaching from 0 to high. A UID absent from present counts as gone
  // from the server, so a test must list there the messages it wants kept, not just the new ones
  // in headers. The reset field stays false even when validity changes.
  static Json step(std::uint32_t validity, std::uint32_t high, const std::string& present, Json headers,
                   Json flags = Json::array()) {
    return Json{{"uidvalidity", validity},
                {"reset", false},
                {"exists", 0},
                {"modseq", 0},
                {"low", 0},
                {"high", high},
                {"complete", true},
                {"headers", std::move(headers)},
                {"flags", std::move(flags)},
                {"present", present}};
  }
  // UIDs in the order the listing gives them, so that comparing with a vector checks the order as
  // well as the content.
  std::vector<std::uint32_t> uids() {
    auto conn = db_.conn();
    std::vector<std::uint32_t> out;
    const auto listed = list_messages(conn, inbox_, std::nullopt, 100);  // kept: the loop walks what it holds
    for (const auto& m : *listed) out.push_back(m.uid);
    return out;
  }
  // The folder state is read again before each step, because apply_sync compares the answer with
  // what the previous step left. The checks are EXPECT and not ASSERT, since ASSERT returns
  // without a value and cannot stand in a function that returns a report.
  MailSyncReport apply(const Json& answer) {
    auto conn = db_.conn();
    auto f = folder_state(conn, inbox_);
    EXPECT_TRUE(f);
    auto r = apply_sync(conn, *f, answer);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : MailSyncReport{};
  }

  // conn() speaks for the tenant that owns the data, other_conn() for a second tenant on the same
  // database, used to prove that known ids give it nothing.
  test::DbFixture db_;
  std::string account_;
  std::string inbox_;
};

TEST_F(PostelLocalCopy, StepsAddChangeAndRemoveThenANewValidityStartsAgain) {
  auto first = apply(step(7, 3, "1:3", Json::array({header(1, "un", 1), header(2, "deux"), header(3, "trois")})));
  EXPECT_EQ(first.added, 3);
  EXPECT_FALSE(first.more);
  EXPECT_EQ(first.folder.total, 3);
  // Message 1 arrived with flags 1, the seen bit, which leaves 2 and 3 unread.
  EXPECT_EQ(first.folder.unseen, 2);
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{3, 2, 1}));

  // The server: 2 is gone, 1 unseen again, 4 is new. A flag set here and not told yet stays.
  {
    auto conn = db_.conn();
    auto items = list_messages(conn, inbox_, std::nullopt, 10);
    ASSERT_TRUE(change_flags(conn, {(*items)[0].id}, kFlagFlagged, 0));  // uid 3
  }
  // Flag changes come as pairs of UID and new flags. The pair {1, 0} is applied and counted; {3,
  // 0} is not, because 3 still has a change waiting to be told. UID 2 is missing from "1,3:4" and
  // goes. Hence one added, one updated, one removed.
  auto second = apply(
      step(7, 4, "1,3:4", Json::array({header(4, "quatre")}), Json::array({Json::array({1, 0}), Json::array({3, 0})})));
  EXPECT_EQ(second.added, 1);
  EXPECT_EQ(second.updated, 1);
  EXPECT_EQ(second.removed, 1);
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{4, 3, 1}));
  {
    auto conn = db_.conn();
    auto dirty = dirty_flags(conn, inbox_);
    ASSERT_TRUE(dirty);
    ASSERT_EQ(dirty->size(), 1u);
    // What waits to be sent is the value set here, still flagged although the server just answered
    // 0 for this message. Once flags_told is called for UID 3, nothing is pending and the server's
    // flags can count again.
    EXPECT_EQ((*dirty)[0], (std::pair<std::uint32_t, std::int64_t>{3, kFlagFlagged}));
    ASSERT_TRUE(flags_told(conn, inbox_, {3}));
    EXPECT_TRUE(dirty_flags(conn, inbox_)->empty());
  }

  // A new UIDVALIDITY: every message of the folder is dropped before the new ones come.
  auto reset = apply(step(8, 2, "1:2", Json::array({header(1, "neuf"), header(2, "dix")})));
  // The answer itself said reset false: the report's reset comes from comparing validity 8 with
  // the 7 kept from earlier steps.
  EXPECT_TRUE(reset.reset);
  // The three removed are 4, 3 and 1. UID 1 is counted although the new answer also has a UID 1,
  // because under another validity the same number names another message; the subject checked
  // below shows that the old row was not reused.
  EXPECT_EQ(reset.removed, 3);
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{2, 1}));
  auto conn = db_.conn();
  EXPECT_EQ((*list_messages(conn, inbox_, std::nullopt, 10))[1].subject, "neuf");
}

TEST_F(PostelLocalCopy, AnswersOfTheWrongShapeChangeNothing) {
  (void)apply(step(7, 1, "1", Json::array({header(1, "un")})));
  auto conn = db_.conn();
  auto f = folder_state(conn, inbox_);
  // In turn: not an object, a negative validity, a low above its high, a present set that does not
  // parse, and a high one past 32 bits. Each must be refused before anything is written, which the
  // count after the loop confirms.
  for (const Json& bad : {Json::array(), Json{{"uidvalidity", -1}, {"low", 0}, {"high", 1}, {"present", "1"}},
                          Json{{"uidvalidity", 7}, {"low", 5}, {"high", 1}, {"present", "1"}},
                          Json{{"uidvalidity", 7}, {"low", 0}, {"high", 1}, {"present", "1:x"}},
                          Json{{"uidvalidity", 7}, {"low", 0}, {"high", 4294967296LL}, {"present", ""}}}) {
    EXPECT_FALSE(apply_sync(conn, *f, bad)) << bad.dump();
  }
  EXPECT_EQ(list_messages(conn, inbox_, std::nullopt, 10)->size(), 1u);
  // A header above the range the step answered is not taken.
  auto r = apply_sync(conn, *f, step(7, 1, "1", Json::array({header(9, "hors")})));
  // Here the step as a whole succeeds and just the stray header is left out: 9 lies above the high
  // of 1. A bad range fails the step, a header out of range does not.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added, 0);
}

TEST_F(PostelLocalCopy, ThreadsFollowReferencesThenTheAnsweredMessage) {
  (void)apply(
      step(7, 5, "1:5",
           Json::array({header(1, "racine", 0, "root@x"), header(2, "Re: racine", 0, "r1@x", {"root@x"}, "root@x"),
                        header(3, "Re: Re: racine", 0, "r2@x", Json::array(), "r1@x"), header(4, "autre", 0, "other@x"),
                        header(5, "sans id")})));
  auto conn = db_.conn();
  // Message 2 names root@x in its references. Message 3 has none and answers r1@x, so its thread
  // is found through message 2, already placed in root@x. Message 4 has nothing before it and its
  // own id becomes the thread.
  auto items = list_messages(conn, inbox_, std::nullopt, 10);
  ASSERT_EQ(items->size(), 5u);
  std::map<std::uint32_t, std::string> thread;
  for (const auto& m : *items) thread[m.uid] = m.thread_id;
  EXPECT_EQ(thread[1], "root@x");
  EXPECT_EQ(thread[2], "root@x");
  EXPECT_EQ(thread[3], "root@x");  // In-Reply-To only: the conversation of the message it answers
  EXPECT_EQ(thread[4], "other@x");
  // Without a Message-ID a thread id must still be made for the message. Left empty, it would join
  // all such messages into one conversation.
  EXPECT_NE(thread[5], thread[4]);
  EXPECT_FALSE(thread[5].empty());
}

TEST_F(PostelLocalCopy, SearchFindsBodiesKeptAndStaysInItsTenant) {
  (void)apply(step(7, 2, "1:2", Json::array({header(1, "Réunion"), header(2, "Facture")})));
  auto conn = db_.conn();
  auto f = folder_state(conn, inbox_);
  // Message 2 arrived unread with flags 0. The body's answer carries flags 1, and storing it also
  // marks the message seen, as the check on kFlagSeen further down relies on.
  ASSERT_TRUE(store_bodies(conn, *f,
                           Json::array({Json{{"uid", 2},
                                             {"flags", 1},
                                             {"text", "Le montant de la facture est joint.\r\nCordialement"},
                                             {"html", ""},
                                             {"attachments", Json::array({Json{{"name", "f.pdf"},
                                                                               {"contentType", "application/pdf"},
                                                                               {"contentId", ""},
                                                                               {"inline", false},
                                                                               {"data", "JVBERg=="}}})}}})));
  // The word is in the body alone, not in a subject, so a hit proves that storing the body also
  // updated the index. Capitals in the query make no difference.
  auto found = search_local(conn, account_, std::nullopt, "MONTANT", 10);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].uid, 2u);
  EXPECT_TRUE((*found)[0].body_local);
  EXPECT_TRUE((*found)[0].has_attachments);
  // The line break of the body becomes a single space, so the snippet fits on one line.
  EXPECT_EQ((*found)[0].snippet, "Le montant de la facture est joint. Cordialement");
  EXPECT_EQ(search_local(conn, account_, std::nullopt, "reunion", 10)->size(), 1u);  // accents aside
  // A lone quote gives no word to search, and the search then succeeds with no result instead of
  // failing.
  EXPECT_EQ(search_local(conn, account_, std::nullopt, "\"", 10)->size(), 0u);
  // Attachments are addressed by their position in the message, from 0. The child sends the data
  // as base64 and the caller gets the decoded bytes.
  auto part = attachment_data(conn, (*found)[0].id, 0);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->data, "%PDF");
  auto message = load_message(conn, (*found)[0].id);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->attachments.size(), 1u);
  EXPECT_EQ(message->item.flags & kFlagSeen, kFlagSeen);

  // The other tenant uses ids that do exist. A search comes back empty and a direct read says
  // NotFound, so the answer does not tell a foreign id from an unknown one.
  auto theirs = db_.other_conn();
  EXPECT_EQ(search_local(theirs, account_, std::nullopt, "montant", 10)->size(), 0u);
  EXPECT_EQ(load_message(theirs, (*found)[0].id).error().kind, PostelError::Kind::NotFound);
  EXPECT_EQ(folder_state(theirs, inbox_).error().kind, PostelError::Kind::NotFound);
  EXPECT_EQ(attachment_data(theirs, (*found)[0].id, 0).error().kind, PostelError::Kind::NotFound);
}

TEST_F(PostelLocalCopy, FilesComeFromTheStructureAndABodyHereHasTheLastWord) {
  // The guess from Content-Type: a PDF sent as the whole message is no multipart/mixed.
  Json guessed = header(1, "pdf seul");
  Json mixed = header(2, "mixed sans fichier");
  mixed["mixed"] = true;
  (void)apply(step(7, 3, "1:3", Json::array({guessed, mixed, header(3, "lu")})));
  auto conn = db_.conn();
  // A header alone settles nothing about files, whatever its mixed field guessed, so all three are
  // still to be asked for, newest first.
  EXPECT_EQ(*structure_unknown(conn, inbox_, 10), (std::vector<std::uint32_t>{3, 2, 1}));
  auto f = folder_state(conn, inbox_);
  ASSERT_TRUE(store_bodies(
      conn, *f,
      Json::array({Json{{"uid", 3}, {"flags", 1}, {"text", "t"}, {"html", ""}, {"attachments", Json::array()}}})));
  // Reading the body of 3 answered the question for it, so it leaves the list without its
  // structure being fetched.
  EXPECT_EQ(*structure_unknown(conn, inbox_, 10), (std::vector<std::uint32_t>{2, 1}));

  Json answer = step(7, 3, "1:3", Json::array());
  // The structure says 3 holds a file, but its body here says not: the body is what was read.
  answer["files"] = Json::array({Json::array({1, true}), Json::array({2, false}), Json::array({3, true}),
                                 Json::array({"x", true}), Json::array({9, true})});
  (void)apply(answer);
  std::map<std::uint32_t, bool> files;
  const auto listed = list_messages(conn, inbox_, std::nullopt, 10);  // kept: the loop walks what it holds
  for (const auto& m : *listed) files[m.uid] = m.has_attachments;
  // 1 goes from no to yes and 2 from yes to no, the structure correcting both guesses. 3 keeps
  // what its body said. The pairs for "x" and for 9, a UID not in the folder, are passed over
  // without failing the step.
  EXPECT_EQ(files, (std::map<std::uint32_t, bool>{{1, true}, {2, false}, {3, false}}));
  EXPECT_TRUE(structure_unknown(conn, inbox_, 10)->empty());

  // A structure the child could not read leaves the guess, and is not asked for again.
  Json mixed4 = header(4, "illisible");
  mixed4["mixed"] = true;
  Json unread = step(7, 4, "1:4", Json::array({mixed4}));
  unread["filesUnknown"] = Json::array({4});
  (void)apply(unread);
  EXPECT_TRUE(structure_unknown(conn, inbox_, 10)->empty());
  // Index 0 is UID 4, the newest. Its mixed field said true and stands, since no structure came to
  // correct it.
  EXPECT_TRUE((*list_messages(conn, inbox_, std::nullopt, 10))[0].has_attachments);

  // The reach of the local search: four messages, three without their text here.
  EXPECT_EQ(*search_reach(conn, account_, std::nullopt), (MailSearchReach{4, 3}));
  auto theirs = db_.other_conn();
  EXPECT_EQ(*search_reach(theirs, account_, std::nullopt), (MailSearchReach{0, 0}));
}

// The full-text table is the outer loop of the search, in one folder or in all: the match runs
// once, not once per message kept.
TEST_F(PostelLocalCopy, SearchMatchesOnce) {
  (void)apply(step(7, 1, "1", Json::array({header(1, "Réunion")})));
  auto conn = db_.conn();
  test::StatementLog log(conn.connection());
  ASSERT_TRUE(search_local(conn, account_, std::nullopt, "reunion", 10));
  ASSERT_TRUE(search_local(conn, account_, inbox_, "reunion", 10));
  const auto statements = log.containing("MATCH");
  // Two searches ran and one statement text holds MATCH: the SQL is the same with a folder and
  // without, so a single plan check covers both.
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(test::full_text_rescans(conn.connection(), statements[0]), "");
}

// With one account's messages alone in the database, the search across folders scores on the index
// alone and answers what the joined search answers, equal scores newest first, the cut falling
// after or inside a tie; a message of another account leaves it to the joined search.
TEST_F(PostelLocalCopy, SearchOfTheOnlyAccountAgreesWithTheJoinedSearch) {
  Json headers = Json::array();
  for (std::uint32_t uid = 1; uid <= 5; ++uid) headers.push_back(header(uid, "Marée haute"));  // equal scores
  // UIDs 6 and 7 match "maree" too, 7 through the prefix, as its word is the plural. Scoring
  // favours shorter texts, so the three words of 7 rank before the six of 6, and both come after
  // the two-word subjects.
  headers.push_back(header(6, "Marée basse ce soir au port"));
  headers.push_back(header(7, "Horaires des marées"));
  headers.push_back(header(8, "Le port"));
  (void)apply(step(7, 8, "1:8", headers));
  auto conn = db_.conn();
  auto uids_of = [](const std::vector<MailItem>& items) {
    std::vector<std::uint32_t> out;
    for (const auto& m : items) out.push_back(m.uid);
    return out;
  };
  struct Case {
    const char* typed;
    std::size_t limit;
    std::vector<std::uint32_t> uids;
  };
  // Each case goes through the joined search, the one on the index alone and the one over all
  // accounts, and the three must give the same UIDs in the same order. An ASSERT in here leaves
  // the lambda, not the test, so the remaining cases still run.
  auto check = [&](const Case& c) {
    SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.limit));
    auto joined = search_local(conn, account_, std::nullopt, c.typed, c.limit);
    ASSERT_TRUE(joined);
    EXPECT_EQ(uids_of(*joined), c.uids);
    auto alone = search_local_alone(conn, account_, c.typed, c.limit);
    ASSERT_TRUE(alone) << alone.error().message;
    ASSERT_TRUE(alone->has_value());
    EXPECT_EQ(uids_of(**alone), c.uids);
    auto all = search_local_all(conn, c.typed, c.limit);
    ASSERT_TRUE(all);
    std::vector<std::uint32_t> found;
    for (const auto& m : *all) found.push_back(m.item.uid);
    EXPECT_EQ(found, c.uids);
  };
  // Words are combined, not alternatives: "MARÉE HAU" needs maree and a word starting with hau,
  // which leaves 1 to 5, and the limit of 2 keeps the newest, 5 and 4. For "port" with a limit of
  // 1, the shorter subject of 8 wins over 6.
  for (const Case& c : {
           Case{"maree", 10, {5, 4, 3, 2, 1, 7, 6}},
           Case{"maree", 6, {5, 4, 3, 2, 1, 7}},
           Case{"maree", 5, {5, 4, 3, 2, 1}},  // the cut falls after the tie
           Case{"maree", 3, {5, 4, 3}},        // inside it: the dates choose
           Case{"MARÉE HAU", 2, {5, 4}},
           Case{"port", 1, {8}},
           Case{"\"", 5, {}},
       }) {
    check(c);
  }
  // The index's statement matches once, as the outer loop.
  {
    test::StatementLog log(conn.connection());
    ASSERT_TRUE(search_local_alone(conn, account_, "maree", 5));
    const auto statements = log.containing("MATCH");
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(test::full_text_rescans(conn.connection(), statements[0]), "");
  }

  // A second account's message, even one that does not match: the joined search answers.
  auto other = save_account(
      conn, {"autre@example.org", "Autre", "imap", 993, "smtp", 465, true, "", std::nullopt, std::nullopt}, "p");
  ASSERT_TRUE(other);
  auto folders = save_folders(conn, other->id,
                              Json::array({Json{{"name", "INBOX"},
                                                {"delimiter", "/"},
                                                {"flags", Json::array()},
                                                {"selectable", true},
                                                {"messages", 1},
                                                {"unseen", 0}}}));
  ASSERT_TRUE(folders);
  auto f = folder_state(conn, (*folders)[0].id);
  ASSERT_TRUE(f);
  ASSERT_TRUE(apply_sync(conn, *f, step(3, 1, "1", Json::array({header(1, "Sans rapport")}))));
  auto alone = search_local_alone(conn, account_, "port", 1);
  ASSERT_TRUE(alone);
  // The call succeeds but holds no list, which is not the same as an empty list: it tells the
  // caller to use the joined search, whose answer for this account is still 8.
  EXPECT_FALSE(alone->has_value());
  EXPECT_EQ(uids_of(*search_local(conn, account_, std::nullopt, "port", 1)), std::vector<std::uint32_t>{8});
}

TEST_F(PostelLocalCopy, FoldersGoneFromTheServerGoWithTheirMessages) {
  (void)apply(step(7, 1, "1", Json::array({header(1, "un")})));
  auto conn = db_.conn();
  // The list given is taken as the full list of the account. INBOX is not in it, so the folder
  // goes and message 1 with it.
  auto folders = save_folders(
      conn, account_,
      Json::array({Json{{"name", "Trash"}, {"delimiter", "/"}, {"flags", {"\\Trash"}}, {"selectable", true}}}));
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].special_use, "trash");
  // The word was in the dropped message's subject; no hit means the search no longer reaches that
  // message either.
  EXPECT_EQ(search_local(conn, account_, std::nullopt, "un", 10)->size(), 0u);
  // Deleting the account takes its local copy with it.
  auto trash = special_folder(conn, account_, "trash");
  // Two levels to check: the query succeeded, and a folder with that use exists.
  ASSERT_TRUE(trash && *trash);
  ASSERT_TRUE(delete_account(conn, account_));
  EXPECT_TRUE(local_folders(conn, account_)->empty());
}

}  // namespace
}  // namespace vx::postel
