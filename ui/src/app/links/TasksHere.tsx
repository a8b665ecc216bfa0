// The tasks that start from an artefact of another module (an event, a spreadsheet, a file):
// listed beside it with their state, and a new one made from here, anchored to it.

import { useState } from "preact/hooks";
import { invoke } from "../../core/client";
import type { Action } from "../../core/records";
import { navigate } from "../router";
import { ErrorLine, OneLineForm, useAction, useLoad } from "../ui";
import { tk } from "./text";
import { tasksMade } from "./tasks";
import "./links.css";
import { useLastError } from "../lastError";

export interface TaskSource {
  /** The source types the artefact's tasks are anchored under; the first is the one new tasks get. */
  types: string[];
  id: string;
  label: string;
  deepLink: string;
}

export function TasksHere(props: { source: TaskSource; id?: string }) {
  const { source } = props;
  const blockId = props.id ?? "tasks-here";
  const [tasks, setTasks] = useState<Action[]>([]);
  const [title, setTitle] = useState("");
  const key = `${source.types.join(",")}/${source.id}`;
  const line = useLastError();
  const load = useAction(async () => {
    const lists = await Promise.all(
      source.types.map((t) => invoke("cmd_plan_action_list_actions_by_source", { sourceType: t, sourceId: source.id })),
    );
    const seen = new Set<string>();
    setTasks(lists.flatMap((l) => l ?? []).filter((a) => !seen.has(a.id) && (seen.add(a.id), true)));
  }, line);
  useLoad([key], load.run);
  const add = useAction(async (form: HTMLFormElement) => {
    const t = String(new FormData(form).get("title") ?? "").trim();
    if (!t) return;
    const a = await invoke("cmd_plan_action_create_action", { input: { title: t }, requestId: crypto.randomUUID() });
    await invoke("cmd_plan_action_add_source", {
      source: {
        action_id: a.id,
        source_type: source.types[0]!,
        source_id: source.id,
        source_label: source.label || source.id,
        source_deep_link: source.deepLink,
        source_removed_at: null,
        is_primary: true,
        created_at: 0,
      },
    });
    setTitle("");
    tasksMade.value++;
    await load.run();
  }, line);
  return (
    <div class="side-block links-here" id={blockId}>
      <h3>
        {tk.tasks}
        {/* None is said once, by the line under the heading. */}
        {tasks.length > 0 && (
          <>
            {" "}
            <small class="muted" id={`${blockId}-count`}>
              {tk.count(tasks.length)}
            </small>
          </>
        )}
      </h3>
      {tasks.length === 0 ? (
        <p class="muted small">{tk.noTasks}</p>
      ) : (
        <ul>
          {tasks.map((a) => (
            <li key={a.id} class={`task-here ${a.status}`}>
              <span>{a.title}</span> <small class="muted">{tk.statuses[a.status] ?? a.status}</small>
            </li>
          ))}
        </ul>
      )}
      <OneLineForm
        name="title"
        value={title}
        onValue={setTitle}
        label={tk.newTaskTitle}
        placeholder={tk.newTask}
        button={{ label: tk.add, busy: add.busy }}
        send={(form) => void add.run(form)}
      />
      {tasks.length > 0 && (
        <button type="button" class="link" onClick={() => navigate({ screen: "tasks" })}>
          {tk.toTasks}
        </button>
      )}
      <ErrorLine error={line.text.value} />
    </div>
  );
}
