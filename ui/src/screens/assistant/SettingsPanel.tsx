// The assistant's settings: the level, the local model server or the online provider, and the
// provider's key, kept in the system's credential store (never for a server that takes none).

import { useEffect, useState } from "preact/hooks";
import { useLastError } from "../../app/lastError";
import { ErrorLine, Field, InfoLine, useLoad } from "../../app/ui";
import { t } from "../../core/i18n";
import type { AiLevel } from "../../core/records";
import { aiMessage } from "../../app/aiMessage";
import { deleteApiKey, hasApiKey, localModels, readSettings, saveSettings, setApiKey } from "./settingsStore";
import { readConfig, writeConfig, type AiConfig, type Provider } from "./logic";

export function SettingsPanel() {
  const [level, setLevel] = useState<AiLevel>("N0");
  const [cfg, setCfg] = useState<AiConfig>(readConfig(null));
  const [models, setModels] = useState<string[] | null>(null);
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const line = useLastError(aiMessage);
  const [info, setInfo] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const fail = line.fail;
  // A success clears what an earlier failure said ("injoignable" stays no longer than it is true).
  const done = (said: string | null) => {
    line.clear();
    setInfo(said);
  };

  useLoad([], () => {
    readSettings().then((s) => {
      setLevel(s.level);
      setCfg(readConfig(s.providers_json));
      setLoaded(true);
    }, fail);
  });
  // The keyring is asked about the stored provider once known, and never for a server that takes
  // no key.
  const keyless = cfg.provider === "openai_compatible" && cfg.noKey;
  useEffect(() => {
    setHasKey(null);
    if (!loaded || keyless) return;
    hasApiKey(cfg.provider).then(setHasKey, () => setHasKey(null));
  }, [cfg.provider, keyless, loaded]);

  // From the state of the moment: two fields filled before a redraw both keep their value.
  const field = (k: keyof AiConfig) => (e: Event) => {
    const v = (e.currentTarget as HTMLInputElement).value;
    setCfg((c) => ({ ...c, [k]: v }));
  };

  return (
    <form
      class="ai-settings panel"
      id="ai-settings"
      onSubmit={(e) => {
        e.preventDefault();
        line.clear();
        setInfo(null);
        saveSettings(level, writeConfig(cfg)).then(() => done(t.assistant.saved), fail);
      }}
    >
      <fieldset>
        <legend>{t.assistant.level}</legend>
        {(["N0", "N1", "N2"] as const).map((l) => (
          <label class="check" key={l}>
            <input type="radio" name="level" value={l} checked={level === l} onChange={() => setLevel(l)} />
            {t.assistant.levels[l]}
          </label>
        ))}
      </fieldset>
      {level === "N1" && (
        <fieldset>
          <Field
            label={t.assistant.localUrl}
            type="text"
            id="ai-local-url"
            placeholder="http://localhost:11434"
            value={cfg.localUrl}
            onInput={field("localUrl")}
          />
          <label class="field">
            {t.assistant.localModel}
            <input
              type="text"
              id="ai-local-model"
              placeholder="mistral"
              value={cfg.localModel}
              list="ai-models"
              onInput={field("localModel")}
            />
            <datalist id="ai-models">
              {models?.map((m) => (
                <option key={m} value={m} />
              ))}
            </datalist>
          </label>
          <button
            type="button"
            class="ghost"
            id="ai-list-models"
            onClick={() =>
              localModels(cfg.localUrl.trim() || undefined).then((m) => {
                setModels(m);
                done(null);
              }, fail)
            }
          >
            {t.assistant.listModels}
          </button>
          {models && models.length === 0 && <p class="muted small">{t.assistant.noModels}</p>}
          {models && models.length > 0 && (
            <label class="field">
              {t.assistant.modelsFound(models.length)}
              <select
                id="ai-model-pick"
                value={models.includes(cfg.localModel) ? cfg.localModel : ""}
                onChange={(e) => {
                  const m = e.currentTarget.value;
                  if (m) setCfg((c) => ({ ...c, localModel: m }));
                }}
              >
                <option value="">{t.assistant.pickModel}</option>
                {models.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
            </label>
          )}
        </fieldset>
      )}
      {level === "N2" && (
        <fieldset>
          <label class="field">
            {t.assistant.provider}
            <select
              value={cfg.provider}
              onChange={(e) => setCfg({ ...cfg, provider: (e.currentTarget as HTMLSelectElement).value as Provider })}
            >
              {(["anthropic", "openrouter", "openai_compatible"] as const).map((p) => (
                <option key={p} value={p}>
                  {t.assistant.providers[p]}
                </option>
              ))}
            </select>
          </label>
          <Field label={t.assistant.model} type="text" value={cfg.model} onInput={field("model")} />
          {cfg.provider === "openai_compatible" && (
            <Field label={t.assistant.baseUrl} type="text" value={cfg.baseUrl} onInput={field("baseUrl")} />
          )}
          {cfg.provider === "openai_compatible" && (
            <label class="check">
              <input
                type="checkbox"
                id="ai-no-key"
                checked={cfg.noKey}
                onChange={(e) => setCfg({ ...cfg, noKey: (e.currentTarget as HTMLInputElement).checked })}
              />
              {t.assistant.noKey}
            </label>
          )}
          {keyless ? (
            <p class="muted small">{t.assistant.noKeyHint}</p>
          ) : (
            <KeyFields provider={cfg.provider} hasKey={hasKey} setHasKey={setHasKey} setInfo={done} fail={fail} />
          )}
          <label class="check">
            <input
              type="checkbox"
              id="ai-share-own-data"
              checked={cfg.shareOwnData}
              onChange={(e) => setCfg({ ...cfg, shareOwnData: (e.currentTarget as HTMLInputElement).checked })}
            />
            {t.assistant.shareOwnData}
          </label>
        </fieldset>
      )}
      <ErrorLine error={line.text.value} />
      <InfoLine info={info} />
      <button type="submit" id="ai-save">
        {t.assistant.save}
      </button>
    </form>
  );
}

/** The key of an online provider: typed once, kept in the system's keyring, never shown again. */
function KeyFields(props: {
  provider: Provider;
  hasKey: boolean | null;
  setHasKey: (v: boolean) => void;
  setInfo: (v: string) => void;
  fail: (e: unknown) => void;
}) {
  const { provider, hasKey, setHasKey, setInfo, fail } = props;
  const [key, setKey] = useState("");
  return (
    <>
      <Field
        label={t.assistant.key}
        type="password"
        id="ai-key"
        autocomplete="off"
        value={key}
        onInput={(e) => setKey((e.currentTarget as HTMLInputElement).value)}
      />
      <p class="muted small">{t.assistant.keyHint}</p>
      <p id="ai-key-state">{hasKey === null ? "" : hasKey ? t.assistant.keySet : t.assistant.keyNone}</p>
      <div class="row">
        <button
          type="button"
          id="ai-key-save"
          disabled={!key.trim()}
          onClick={() => {
            const k = key.trim();
            // The field empties at once: the key is never kept or shown by the page.
            setKey("");
            setApiKey(provider, k).then(() => {
              setHasKey(true);
              setInfo(t.assistant.keySaved);
            }, fail);
          }}
        >
          {t.assistant.keySave}
        </button>
        {hasKey && (
          <button
            type="button"
            class="ghost"
            onClick={() =>
              deleteApiKey(provider).then(() => {
                setHasKey(false);
                setInfo(t.assistant.keyDeleted);
              }, fail)
            }
          >
            {t.assistant.keyDelete}
          </button>
        )}
      </div>
    </>
  );
}
