// Entry point: decides between account creation, sign-in and the frame.

import { render } from "preact";
import { useEffect } from "preact/hooks";
import "./style.css";
import { bridge } from "./core/bridge";
import { invoke, listen } from "./core/client";
import { userMessage } from "./core/errors";
import { t } from "./core/i18n";
import { Frame } from "./app/Frame";
import { startRouter } from "./app/router";
import { enterSession, phase } from "./app/session";
import { CreateAccount, Login, RecoveryPhrase, RestoreBackup } from "./screens/auth/AuthScreens";
import { JoinAccount } from "./screens/auth/JoinAccount";
import { RecoverPassword } from "./screens/auth/RecoverPassword";

async function start(): Promise<void> {
  try {
    if (await invoke("cmd_auth_is_first_launch", {})) {
      phase.value = { kind: "create" };
    } else if (await invoke("cmd_auth_is_authenticated", {})) {
      await enterSession(); // a page reload inside an open session
    } else {
      phase.value = { kind: "login" };
    }
  } catch (e) {
    phase.value = { kind: "failed", message: userMessage(e) };
  }
}

function App() {
  useEffect(() => {
    if (!bridge()) {
      phase.value = { kind: "failed", message: t.app.noBridge };
      return;
    }
    startRouter();
    void start();
    return listen("app://before-quit", () => {
      void invoke("cmd_app_ready_to_quit", {}).catch(() => {});
    });
  }, []);
  const p = phase.value;
  switch (p.kind) {
    case "loading":
      return <p class="muted center">{t.app.loading}</p>;
    case "failed":
      return <p class="error center">{p.message}</p>;
    case "create":
      return <CreateAccount />;
    case "phrase":
      return <RecoveryPhrase phrase={p.phrase} />;
    case "login":
      return <Login />;
    case "restore":
      return <RestoreBackup />;
    case "join":
      return <JoinAccount />;
    case "recover":
      return <RecoverPassword />;
    case "in":
      return <Frame />;
  }
}

const root = document.getElementById("app");
if (root) {
  root.replaceChildren();
  render(<App />, root);
}
