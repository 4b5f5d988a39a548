import type { DefineComponent } from 'vue';
import type { OrvelBuild, OrvelOptions, OrvelSource } from './orvel.js';

/** A visualiser that fills its box and follows its props; emits ready, frame and error. */
export const Orvel: DefineComponent<{
    source?: OrvelSource | null;
    options?: OrvelOptions;
    transparent?: boolean;
    build?: OrvelBuild;
    env?: Record<string, string>;
    context?: AudioContext;
}>;
