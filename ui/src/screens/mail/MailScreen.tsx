// Mail: the accounts and their folders beside, a folder's conversations in the middle, the
// message open (or being written, or an account's settings) on the right. The state and the
// calls to the core live in store.ts.

import { useEffect } from "preact/hooks";
import { AccountForm } from "./AccountForm";
import { Compose } from "./Compose";
import { MailSide } from "./MailSide";
import { MessageList } from "./MessageList";
import { MessageView } from "./MessageView";
import * as mail from "./store";

export function MailScreen() {
  useEffect(() => void mail.loadAccounts(), []);
  return (
    <div class="mail">
      <MailSide />
      <MessageList />
      <section class="mail-read">
        {mail.form.value ? <AccountForm /> : mail.draft.value && mail.current.value ? <Compose /> : <MessageView />}
      </section>
    </div>
  );
}
