// The notes and tasks of one artefact, side by side in one panel: beside an event's editor, in a
// spreadsheet's side panel.

import type { ArtefactKind } from "../../core/records";
import { NotesHere } from "./NotesHere";
import { TasksHere, type TaskSource } from "./TasksHere";

export function ArtefactLinks(props: { kind: ArtefactKind; artefactRef: string; label: string; tasks: TaskSource; id?: string; class?: string }) {
  return (
    <aside class={`panel artefact-links ${props.class ?? ""}`} id={props.id} onClick={(e) => e.stopPropagation()}>
      <NotesHere kind={props.kind} artefactRef={props.artefactRef} label={props.label} />
      <TasksHere source={props.tasks} />
    </aside>
  );
}
