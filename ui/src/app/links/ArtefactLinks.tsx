// The notes and tasks of one artefact, side by side in one panel: beside an event's editor, in a
// spreadsheet's side panel (which adds those of the selected cell below, as its children).

import type { ComponentChildren } from "preact";
import type { ArtefactKind } from "../../core/records";
import { NotesHere } from "./NotesHere";
import { TasksHere, type TaskSource } from "./TasksHere";

export function ArtefactLinks(props: {
  kind: ArtefactKind;
  artefactRef: string;
  label: string;
  tasks: TaskSource;
  id?: string;
  class?: string;
  /** Names the artefact above its notes, when the panel holds more than one artefact's. */
  title?: string;
  children?: ComponentChildren;
}) {
  return (
    <aside class={`panel artefact-links ${props.class ?? ""}`} id={props.id} onClick={(e) => e.stopPropagation()}>
      {props.title && <h2 class="links-of">{props.title}</h2>}
      <NotesHere kind={props.kind} artefactRef={props.artefactRef} label={props.label} />
      <TasksHere source={props.tasks} />
      {props.children}
    </aside>
  );
}
