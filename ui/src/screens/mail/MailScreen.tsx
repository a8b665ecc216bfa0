// Mail: the accounts and their folders beside, a folder's conversations in the middle, the
// message open (or being written, or an account's settings, or the address books) on the right.
// The state and the calls to the core live in store.ts (contacts.ts for the address books).

import { useEffect } from "preact/hooks";
import { mailToOpen } from "../../app/search/targets";
import { AccountForm } from "./AccountForm";
import { AddressBooks } from "./AddressBooks";
import { Compose } from "./Compose";
import { MailSide } from "./MailSide";
import { MessageList } from "./MessageList";
import { MessageView } from "./MessageView";
import { contactsStore } from "./contacts";
import { mailStore } from "./store";

export function MailScreen() {
  const contacts = contactsStore();
  const mail = mailStore();
  // A message the search box asked to open comes in place of the first account's inbox.
  useEffect(() => {
    const asked = mailToOpen.peek();
    mailToOpen.value = null;
    void (asked ? mail.openFound(asked) : mail.loadAccounts());
  }, [mail]);
  const asked = mailToOpen.value;
  useEffect(() => {
    const later = mailToOpen.peek();
    if (!later) return;
    mailToOpen.value = null;
    void mail.openFound(later);
  }, [mail, asked]);
  return (
    <div class="mail">
      <MailSide />
      <MessageList />
      <section class="mail-read">
        {mail.form.value ? (
          <AccountForm />
        ) : mail.draft.value && mail.current.value ? (
          <Compose />
        ) : contacts.open.value ? (
          <AddressBooks />
        ) : (
          <MessageView />
        )}
      </section>
    </div>
  );
}
