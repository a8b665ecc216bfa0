// The file manager's left column: disks, synchronised folders, category views and the trash.

import { t } from "../../core/i18n";
import type { DiskInfo, FileCategory } from "../../core/records";
import { HomeShortcut } from "./extras";
import { ti } from "./IndexedFolders";
import type { FilesStore } from "./store";

const CATEGORIES: FileCategory[] = ["all", "documents", "images", "videos", "audio", "code", "archives", "others"];

function Places({ list, open }: { list: DiskInfo[]; open: (path: string) => void }) {
  return (
    <>
      {list.map((d) => (
        <li key={d.root_path}>
          <button type="button" class="linkish" onClick={() => open(d.root_path)} title={d.root_path}>
            {d.label || d.root_path}
          </button>
        </li>
      ))}
    </>
  );
}

export function FilesSide({ store }: { store: FilesStore }) {
  const open = (p: string) => void store.openFolder(p);
  const disks = store.disks.value;
  const clouds = store.clouds.value;
  return (
    <aside class="files-side">
      <h2>{t.files.disks}</h2>
      {disks.length === 0 && <p class="muted">{t.files.noDisk}</p>}
      <ul>
        <HomeShortcut open={open} onError={store.fail} />
        <Places list={disks} open={open} />
      </ul>
      {clouds.length > 0 && (
        <>
          <h2>{t.files.cloud}</h2>
          <ul>
            <Places list={clouds} open={open} />
          </ul>
        </>
      )}
      <h2>{ti.title}</h2>
      <ul>
        <li>
          <button
            type="button"
            class={`linkish ${store.view.value.kind === "indexed" ? "sel" : ""}`}
            id="files-indexed-view"
            onClick={() => store.openIndexed()}
          >
            {ti.manage}
          </button>
        </li>
      </ul>
      <h2>{t.files.views}</h2>
      <ul>
        {CATEGORIES.map((c) => (
          <li key={c}>
            <button type="button" class="linkish" id={`files-cat-${c}`} onClick={() => void store.openFlat(c)}>
              {t.files.categories[c]}
            </button>
          </li>
        ))}
        <li>
          <button
            type="button"
            class={`linkish ${store.view.value.kind === "trash" ? "sel" : ""}`}
            id="files-trash-view"
            onClick={() => void store.openTrash()}
          >
            {t.files.trashView}
          </button>
        </li>
      </ul>
    </aside>
  );
}
