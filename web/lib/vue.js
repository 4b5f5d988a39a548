// <Orvel> for Vue 3: a visualiser that fills its box (container mode) and follows its props.
// `source` may come and go at any time, also before the visualiser is made; `options` (zoom,
// fade, scale, gain, fall, resolution, fullSize, maxFps) are applied as they change, one removed
// going back to its default; `transparent`, `build`, `env` and `context` are chosen at creation.
// A refused option or a failure is emitted as "error" (never thrown into Vue's updates); "ready"
// and "frame" are the visualiser's events. Unmounted before the visualiser is made, the
// visualiser is destroyed as it arrives. The visualiser is exposed as `visualiser`.
import { defineComponent, h, onBeforeUnmount, onMounted, ref, shallowRef, toRaw, watch } from 'vue';

import { createOrvel, defaultOptions, lookOptions } from './orvel.js';

const changeable = Object.keys(defaultOptions).filter((name) => name !== 'transparent');

export const Orvel = defineComponent({
    name: 'Orvel',
    props: {
        source: { type: null, default: null },
        options: { type: Object, default: () => ({}) },
        transparent: { type: Boolean, default: false },
        build: { type: String, default: undefined },
        env: { type: Object, default: undefined },
        context: { type: null, default: undefined },
    },
    emits: ['ready', 'frame', 'error'],
    setup(props, { emit, expose }) {
        const box = ref(null);
        const visualiser = shallowRef(null);
        let gone = false;
        const report = (error) => emit('error', error);
        const applySource = () => {
            try {
                visualiser.value?.setSource(toRaw(props.source) ?? null);
            } catch (e) {
                report(e);
            }
        };
        const applyOptions = () => {
            const given = toRaw(props.options) ?? {};
            // With a saved look, the look options not given are the look's, not the defaults.
            const options = Object.fromEntries(changeable.map((name) => [name, given[name] ??
                (given.look && lookOptions.some((o) => o.name === name)
                    ? undefined : defaultOptions[name])]));
            try {
                visualiser.value?.setOptions(options);
            } catch (e) {
                report(e);
            }
        };
        onMounted(async () => {
            let v;
            try {
                v = await createOrvel({
                    container: box.value, transparent: props.transparent, build: props.build,
                    env: toRaw(props.env), context: toRaw(props.context),
                });
            } catch (e) {
                report(e);
                return;
            }
            if (gone) {
                v.destroy();
                return;
            }
            v.addEventListener('error', (event) => {
                event.preventDefault();
                report(event.detail.error);
            });
            v.addEventListener('ready', () => emit('ready', v));
            v.addEventListener('frame', (event) => emit('frame', event.detail));
            visualiser.value = v;
            applySource();
            applyOptions();
            v.start();
        });
        watch(() => props.source, applySource);
        watch(() => props.options, applyOptions, { deep: true });
        onBeforeUnmount(() => {
            gone = true;
            visualiser.value?.destroy();
            visualiser.value = null;
        });
        expose({ visualiser });
        return () => h('div', { ref: box, style: 'width: 100%; height: 100%' });
    },
});
