// The mini player window's page.
import "./styles/base.css";
import { mount } from "svelte";
import Mini from "./app/Mini.svelte";

const target = document.getElementById("app");
if (!target) throw new Error("the page has no #app");
mount(Mini, { target });
